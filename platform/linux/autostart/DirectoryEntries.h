// The entries of an open folder, read straight from the kernel: no directory stream to allocate, and
// the descriptor stays the caller's, open for whatever it reads next.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform::host {

// Hands `each` the name of every entry of the folder `fd`, "." and ".." among them, in the kernel's
// order; false when the folder cannot be read to its end. Inline in every build, so that a caller's
// work for each name is compiled into the loop with the caller's own file, for size or for speed as
// that file is; a call of its own would cost the agent's code more than the loop.
template <typename Each>
[[gnu::always_inline]] inline bool forEachDirectoryEntry(int fd, Each&& each)
{
    alignas(dirent64) char buffer[32 * 1024];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            each(std::string_view(entry->d_name));
            at += entry->d_reclen;
        }
    }
}

}  // namespace platform::host
