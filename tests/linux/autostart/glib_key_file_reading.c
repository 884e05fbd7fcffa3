/* How GLib's key-file reader, which GNOME's session manager reads autostart entries with, takes one
 * desktop entry file:
 *
 *     glib_key_file_reading <file>
 *
 * prints "loads" or "refused <why>"; for a file it loads, "Exec absent|readable|unreadable" as
 * g_key_file_get_string reads the value (escapes, UTF-8), then "X-GNOME-Autostart-enabled
 * absent|true|false" as g_key_file_get_boolean answers (a value it cannot read answers false). */
#include <glib.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <file>\n", argv[0]);
        return 2;
    }
    GKeyFile* file = g_key_file_new();
    GError* error = NULL;
    if (!g_key_file_load_from_file(file, argv[1], G_KEY_FILE_NONE, &error)) {
        printf("refused %s\n", error->message);
        g_error_free(error);
        g_key_file_free(file);
        return 0;
    }
    printf("loads\n");
    if (!g_key_file_has_key(file, G_KEY_FILE_DESKTOP_GROUP, "Exec", NULL)) {
        printf("Exec absent\n");
    } else {
        gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, "Exec", NULL);
        printf("Exec %s\n", exec ? "readable" : "unreadable");
        g_free(exec);
    }
    const char* key = "X-GNOME-Autostart-enabled";
    if (!g_key_file_has_key(file, G_KEY_FILE_DESKTOP_GROUP, key, NULL))
        printf("%s absent\n", key);
    else
        printf("%s %s\n", key, g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, NULL) ? "true" : "false");
    g_key_file_free(file);
    return 0;
}
