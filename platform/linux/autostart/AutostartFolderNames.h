// The entry names of an autostart folder, read and sorted: the part of a query that grows with the
// folder before any entry is read.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

// Compared as one word, inline: every name of a listing is asked.
inline bool hasEntrySuffix(std::string_view name)
{
    constexpr std::string_view suffix = ".desktop";
    static_assert(suffix.size() == sizeof(std::uint64_t));
    std::uint64_t end, wanted;
    if (name.size() <= suffix.size())
        return false;
    std::memcpy(&end, name.data() + name.size() - suffix.size(), sizeof end);
    std::memcpy(&wanted, suffix.data(), sizeof wanted);
    return end == wanted;
}

// Bytewise, as std::string compares.
bool isBytewiseBefore(std::string_view a, std::string_view b);

inline bool isSameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

struct AutostartFolderNames {
    std::shared_ptr<const std::string> text;  // the names, each followed by a NUL
    std::vector<std::string_view> names;      // into *text, sorted bytewise, without their NULs
};

// The names ending in .desktop in the open folder `fd`, read straight from the kernel: no directory
// stream to allocate, and the descriptor stays open for the entries' own reads. Nothing when the
// folder cannot be read to its end.
std::optional<AutostartFolderNames> readAutostartFolderNames(int fd);

}  // namespace platform::host
