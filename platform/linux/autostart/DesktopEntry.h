// Desktop entry files as sessions read and write them: the [Desktop Entry] group of a file that is
// read only up to a cap, and the escapes of string values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

// Desktop entries are a few kilobytes; anything past this is not one, and is never read whole.
inline constexpr std::size_t kDesktopEntryReadCap = 256 * 1024;

// Takes the keys of a [Desktop Entry] group as a reading finds them, each with whether its value
// holds a backslash (when not, no escape in it needs looking at).
class DesktopEntryKeys {
public:
    virtual void take(std::string_view key, std::string_view rawValue, bool hasBackslash) = 0;

protected:
    ~DesktopEntryKeys() = default;
};

// One pass over `text`: true when it is a desktop entry file as DesktopEntry::parse takes one, and
// keys.take(key, raw value, ...) for every key of its [Desktop Entry] group, in file order, on the way
// (also for a file that turns out not to be one).
bool scanDesktopEntry(std::string_view text, DesktopEntryKeys& keys);

class DesktopEntry {
public:
    // The [Desktop Entry] group of `text`, which must be UTF-8 with no NUL byte, start (after
    // comments) with that group, hold it once and no malformed line. Values are kept raw.
    static std::optional<DesktopEntry> parse(std::string text);

    // A key's value as written (escapes not undone), the first time the key appears.
    std::optional<std::string_view> first(std::string_view key) const;
    // visit(key, raw value) for every key of the group, in file order.
    template <typename Visit>
    void forEach(Visit visit) const
    {
        for (const Key& each : keys_)
            visit(keyOf(each), valueOf(each));
    }

private:
    struct Key {
        std::uint32_t keyAt, keyLength, valueAt, valueLength;
    };
    std::string_view keyOf(const Key& key) const { return std::string_view(text_).substr(key.keyAt, key.keyLength); }
    std::string_view valueOf(const Key& key) const
    {
        return std::string_view(text_).substr(key.valueAt, key.valueLength);
    }

    std::string text_;
    std::vector<Key> keys_;  // of the [Desktop Entry] group, in file order
};

// Nothing unless `name` (relative to the open folder `folder`, or AT_FDCWD) is a regular file of at
// most kDesktopEntryReadCap bytes that DesktopEntry::parse takes. Follows symlinks; never blocks on a
// FIFO or device.
std::optional<DesktopEntry> readDesktopEntryAt(int folder, const char* name);
std::optional<DesktopEntry> readDesktopEntry(const std::string& path);
// The same file's bytes, unparsed, in `buffer`, which keeps its size for the next file: a walk
// over a folder reads every entry into one buffer rather than allocating for each.
std::optional<std::string_view> readDesktopEntryTextAt(int folder, const char* name, std::vector<char>& buffer);

bool isValidUtf8(std::string_view text);
// Whether every backslash of `raw` starts one of the escapes strictStringValue takes.
bool hasOnlyKnownEscapes(std::string_view raw);
// As sessions that start autostart entries take a string value: \s \n \t \r \\ and \; undone, and
// nothing for any other backslash (a file with one is not started at all).
std::optional<std::string> strictStringValue(std::string_view raw);
// A boolean as systemd reads the keys of an autostart entry: 1 yes y true t on, or 0 no n false f
// off, in any case; nothing for anything else.
std::optional<bool> booleanValue(std::string_view raw);
// A list value (`;`-separated, `\;` for a semicolon in an item), each item with its escapes undone;
// empty items are dropped. Nothing for an escape outside \s \n \t \r \\ \;.
std::optional<std::vector<std::string>> listValue(std::string_view raw);
// The inverse, for writing: backslashes doubled, line breaks and tabs escaped, a leading space as \s.
std::string escapeStringValue(std::string_view text);

}  // namespace platform::host
