/*
 * Reads symbolic links, lists folders and creates chains of folders with plain POSIX calls,
 * reporting failure through the return value alone.
 */
#include "loop/PosixFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::host {

std::optional<std::string> readLink(const std::string& path)
{
    std::string target(256, '\0');
    for (;;) {
        // readlink cuts a long target without saying so, so a result that fills the buffer may be
        // incomplete. A 256-byte target returns 256, fails the test below and is read again into
        // 512 bytes.
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return names;
    while (const dirent* each = ::readdir(listing)) {
        const std::string_view name = each->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

bool makeFolders(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    const std::string parent = parentOf(path);
    // Parents are made first, since mkdir creates one level only. The root is its own parent, and
    // the comparison with path ends the recursion there.
    if (!parent.empty() && parent != path && !makeFolders(parent))
        return false;
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace platform::host
