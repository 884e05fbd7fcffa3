/*
 * Counts and reads the entry files of a folder with plain system calls, discarding their contents.
 */
#define _GNU_SOURCE
#include "bare_autostart_pass.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

static int ends_with_desktop(const char* name)
{
    const size_t length = strlen(name);
    /* The name must be longer than the suffix: "a.desktop" (9) passes, ".desktop" (8) does not. */
    return length > 8 && strcmp(name + length - 8, ".desktop") == 0;
}

long bare_autostart_pass(const char* folder, char* buffer, size_t size, long* bytes)
{
    DIR* entries = opendir(folder);
    if (!entries)
        return -1;
    long files = 0;
    for (struct dirent* each; (each = readdir(entries));) {
        if (!ends_with_desktop(each->d_name))
            continue;
        const int fd = openat(dirfd(entries), each->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        /* Each read overwrites buffer; only the byte count is kept. */
        for (ssize_t got; (got = read(fd, buffer, size)) > 0;)
            *bytes += got;
        close(fd);
        ++files;
    }
    closedir(entries);
    return files;
}
