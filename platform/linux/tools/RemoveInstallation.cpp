// Run as root by pkexec on the uninstaller's behalf. It takes nothing from its caller, neither
// arguments nor environment: the tool and the folder are compiled in, so the polkit action that lets
// it through cannot be bent into deleting anything else.
#include <unistd.h>

#ifndef QLX_MV26_INSTALLDIR
#error "QLX_MV26_INSTALLDIR must name the install folder"
#endif

int main(int argc, char**)
{
    if (argc != 1)
        return 2;
    static_assert(QLX_MV26_INSTALLDIR[0] == '/' && QLX_MV26_INSTALLDIR[1] != '\0',
                  "the install folder must be an absolute path below /");
    char tool[] = "/bin/rm";
    char recursive[] = "-rf";
    char folder[] = QLX_MV26_INSTALLDIR;
    char* const arguments[] = {tool, recursive, folder, nullptr};
    char* const environment[] = {nullptr};
    execve(tool, arguments, environment);
    return 127;
}
