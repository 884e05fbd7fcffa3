// Run as root by pkexec on the uninstaller's behalf, or by the uninstaller itself when it runs as
// root. It takes nothing from its caller, neither arguments nor environment: the folder, the
// package and every command are compiled in, so the polkit action that lets it through cannot be
// bent into removing anything else.
//
// On Debian only dpkg removes a package's files: deleting them under it leaves dpkg's records
// naming files that are gone. So dpkg is asked who owns the folder. Our package: dpkg removes it.
// Another package: nothing is touched. Nobody (a local install): the folder is deleted, and the
// folders that install created go too once empty.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#if !defined(QLX_MV26_INSTALLDIR) || !defined(QLX_MV26_FOLDER_RECORD)
#error "QLX_MV26_INSTALLDIR must name the install folder, QLX_MV26_FOLDER_RECORD the record of created folders"
#endif

namespace {

static_assert(QLX_MV26_INSTALLDIR[0] == '/' && QLX_MV26_INSTALLDIR[1] != '\0',
              "the install folder must be an absolute path below /");

constexpr std::string_view kPackage = "qlx-mv26-utility";
constexpr char kDpkgQuery[] = "/usr/bin/dpkg-query";
constexpr char kDpkg[] = "/usr/bin/dpkg";
constexpr char kRm[] = "/bin/rm";

// dpkg runs maintainer scripts and looks for its helpers on PATH; nothing of the caller's goes in.
char kPath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
char kFrontend[] = "DEBIAN_FRONTEND=noninteractive";
char* const kEnvironment[] = {kPath, kFrontend, nullptr};

enum class Owner { Nobody, OurPackage, Another, Unknown };

// What `dpkg-query --search FOLDER` says: "pkg[, pkg...]: FOLDER" lines when a package owns it,
// status 1 when none does. An absolute path without wildcards is looked up literally.
Owner ownerOf(const char* folder)
{
    if (access(kDpkgQuery, X_OK) != 0)
        return Owner::Nobody;  // no dpkg on this system: nothing can own it
    int out[2];
    if (pipe(out) != 0)
        return Owner::Unknown;
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return Owner::Unknown;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // "no path found" is an answer here, not news for the uninstaller's output.
        if (const int quiet = open("/dev/null", O_WRONLY); quiet >= 0)
            dup2(quiet, STDERR_FILENO);
        char tool[] = "dpkg-query";
        char search[] = "--search";
        std::string path = folder;
        char* const arguments[] = {tool, search, path.data(), nullptr};
        execve(kDpkgQuery, arguments, kEnvironment);
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0)
            break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Owner::Unknown;
    }
    if (!WIFEXITED(status))
        return Owner::Unknown;
    if (WEXITSTATUS(status) == 1)
        return Owner::Nobody;
    if (WEXITSTATUS(status) != 0)
        return Owner::Unknown;

    bool ours = false;
    bool others = false;
    std::string_view rest = said;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // "diversion by PKG from: PATH" and "... to: PATH" name no owner.
        if (line.starts_with("diversion by "))
            continue;
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos || line.substr(colon + 2) != folder)
            continue;
        std::string_view packages = line.substr(0, colon);
        while (!packages.empty()) {
            const std::size_t comma = packages.find(", ");
            std::string_view package = packages.substr(0, comma);
            packages = comma == std::string_view::npos ? std::string_view{} : packages.substr(comma + 2);
            // Multi-arch packages are named with their architecture.
            package = package.substr(0, package.find(':'));
            (package == kPackage ? ours : others) = true;
        }
    }
    if (others)
        return Owner::Another;
    return ours ? Owner::OurPackage : Owner::Unknown;
}

int removeFolder(char* folder)
{
    const pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        char tool[] = "rm";
        char recursive[] = "-rf";
        char* const arguments[] = {tool, recursive, folder, nullptr};
        execve(kRm, arguments, kEnvironment);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The folders a local install created (cmake/CreatedFolders.cmake writes the list, as root, beside
// this helper): those the install folder leaves empty go too, deepest first; rmdir takes no other.
void removeCreatedFoldersOnceEmpty()
{
    std::ifstream record(QLX_MV26_FOLDER_RECORD);
    std::vector<std::string> folders;
    for (std::string line; std::getline(record, line);) {
        const bool plain = line.size() > 1 && line[0] == '/' && line.find("/../") == std::string::npos &&
                           line.find("/./") == std::string::npos && !line.ends_with("/..") && !line.ends_with("/.");
        if (plain)
            folders.push_back(line);
    }
    std::sort(folders.begin(), folders.end(), std::greater<>());
    for (const std::string& each : folders)
        rmdir(each.c_str());
}

}  // namespace

int main(int argc, char**)
{
    if (argc != 1)
        return 2;
    char folder[] = QLX_MV26_INSTALLDIR;
    switch (ownerOf(folder)) {
    case Owner::OurPackage: {
        char tool[] = "dpkg";
        char remove[] = "--remove";
        std::string package{kPackage};
        char* const arguments[] = {tool, remove, package.data(), nullptr};
        execve(kDpkg, arguments, kEnvironment);
        return 127;
    }
    case Owner::Nobody: {
        const int removed = removeFolder(folder);
        if (removed == 0)
            removeCreatedFoldersOnceEmpty();
        return removed;
    }
    case Owner::Another:
    case Owner::Unknown:
        break;
    }
    // Not ours to remove, or dpkg could not say: the folder stays, and the uninstaller says so.
    return 1;
}
