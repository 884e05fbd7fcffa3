// Desktop entry files as sessions read and write them: the [Desktop Entry] group of a file that is
// read only up to a cap, and the escapes of string values.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

// Desktop entries are a few kilobytes; anything past this is not one, and is never read whole.
inline constexpr std::size_t kDesktopEntryReadCap = 256 * 1024;

struct DesktopEntry {
    // Keys of the [Desktop Entry] group, values with the string escapes undone.
    std::map<std::string, std::string> keys;

    const std::string* find(const std::string& key) const;
};

// Nothing unless `path` names a regular file of at most kDesktopEntryReadCap bytes of UTF-8 text
// that starts (after comments) with a well-formed [Desktop Entry] group. Follows symlinks; never
// blocks on a FIFO or device.
std::optional<DesktopEntry> readDesktopEntry(const std::string& path);

bool isValidUtf8(std::string_view text);
// \s \n \t \r \\ become their characters; any other backslash stays, for the Exec rules to read.
std::string unescapeStringValue(std::string_view raw);
// The inverse, for writing: backslashes doubled, line breaks and tabs escaped, a leading space as \s.
std::string escapeStringValue(std::string_view text);

}  // namespace platform::host
