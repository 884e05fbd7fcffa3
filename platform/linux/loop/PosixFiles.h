// The few file-system calls the backends need, straight on POSIX: std::filesystem would bring some
// 30 kB of code into a program that runs all session long (bench/agent measures it).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::host {

// What the symbolic link `path` holds.
std::optional<std::string> readLink(const std::string& path);
// The names in `folder` but . and .., in no order; none when it cannot be read.
std::vector<std::string> folderNames(const std::string& folder);
// `path` as a folder, made with the folders above it when missing (mode 0777 less the umask).
bool makeFolders(const std::string& path);
// Everything before the last slash ("/" for a name right under the root, "" when there is none).
std::string parentOf(const std::string& path);

}  // namespace platform::host
