#include "autostart/DesktopEntry.h"

#include "autostart/DesktopEntryText.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace platform::host {

namespace {

// Closes on every path out of the reader.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// These three run for every line of every entry, in a file compiled for size: inlined all the same,
// as a call costs more than each of them.
[[gnu::always_inline]] inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// What trimming takes off the end of a line or a key: blanks, and carriage returns.
[[gnu::always_inline]] inline bool isTrailingBlank(char c)
{
    return isBlank(c) || c == '\r';
}

[[gnu::always_inline]] inline const char* trimmedEnd(const char* first, const char* last)
{
    while (last > first && isTrailingBlank(last[-1]))
        --last;
    return last;
}

// A line's key, from its first character (not blank) up to its first '=': a name, optionally with
// a [locale] suffix, and blanks before the '='. Where that '=' is, or null when the line holds no
// such key.
const char* keyNameEnd(const char* first, const char* last)
{
    const char* at = first;
    while (at < last && entrytext::isKeyCharacter(*at))
        ++at;
    if (at == first || at == last)
        return nullptr;
    if (*at == '[') {
        // The locale is anything up to the '=', and ends the key with its ']'.
        const auto* equals = static_cast<const char*>(std::memchr(at, '=', static_cast<std::size_t>(last - at)));
        if (!equals)
            return nullptr;
        const char* keyEnd = trimmedEnd(at, equals);
        return keyEnd - at > 2 && keyEnd[-1] == ']' ? equals : nullptr;
    }
    while (at < last && isTrailingBlank(*at))
        ++at;
    return at < last && *at == '=' ? at : nullptr;
}

// The string escapes sessions agree on; `;` only matters in lists, but systemd takes it anywhere.
std::optional<char> escaped(char c)
{
    switch (c) {
    case 's': return ' ';
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case '\\': return '\\';
    case ';': return ';';
    default: return std::nullopt;
    }
}

}  // namespace

bool scanDesktopEntry(std::string_view all, DesktopEntryKeys& keys)
{
    if (all.size() > UINT32_MAX)
        return false;
    enum class Group { BeforeAny, Main, Other } group = Group::BeforeAny;
    bool sawMain = false;
    const char* at = all.data();
    const char* const end = at + all.size();
    // Each line is looked at once, front to back, and its bytes checked for UTF-8 and NUL on the
    // way: this runs for every line of every entry of every query, and a walk over each byte, or a
    // pass for each check, costs more than reading the file.
    while (at < end) {
        const char* first = at;
        while (first < end && isBlank(*first))
            ++first;
        const char* keyEnd = entrytext::keyEnd(first, end);
        // The commonest line, Key=value, is told from its key at once.
        if (keyEnd != first && keyEnd < end && *keyEnd == '=') {
            const char* value = keyEnd + 1;
            while (value < end && isBlank(*value))
                ++value;
            const auto [newline, backslash] = entrytext::lineEnd(value, end);
            if (!newline || group == Group::BeforeAny)
                return false;
            at = newline == end ? end : newline + 1;
            if (group == Group::Main)
                keys.take(std::string_view(first, static_cast<std::size_t>(keyEnd - first)),
                          std::string_view(value, static_cast<std::size_t>(trimmedEnd(value, newline) - value)),
                          backslash);
            continue;
        }
        // Any other line is found whole first; what comes before keyEnd is no newline, and no
        // backslash either.
        const auto [newline, backslash] = entrytext::lineEnd(keyEnd, end);
        if (!newline)
            return false;
        at = newline == end ? end : newline + 1;
        const char* last = trimmedEnd(first, newline);
        if (first == last || *first == '#')
            continue;
        if (*first == '[') {
            if (last[-1] != ']')
                return false;
            const std::string_view name(first + 1, static_cast<std::size_t>(last - first - 2));
            constexpr std::string_view kMain = "Desktop Entry";
            const bool isMain =
                name.size() == kMain.size() && __builtin_memcmp(name.data(), kMain.data(), kMain.size()) == 0;
            // The main group comes first, once.
            if ((group == Group::BeforeAny && !isMain) || (isMain && sawMain))
                return false;
            sawMain = sawMain || isMain;
            group = isMain ? Group::Main : Group::Other;
            continue;
        }
        if (group == Group::BeforeAny)
            return false;
        keyEnd = keyNameEnd(first, last);
        if (!keyEnd)
            return false;
        if (group == Group::Main) {
            const char* value = keyEnd + 1;  // past the '='
            while (value < last && isBlank(*value))
                ++value;
            keys.take(std::string_view(first, static_cast<std::size_t>(trimmedEnd(first, keyEnd) - first)),
                      std::string_view(value, static_cast<std::size_t>(last - value)), backslash);
        }
    }
    return sawMain;
}

std::optional<DesktopEntry> DesktopEntry::parse(std::string text)
{
    DesktopEntry entry;
    entry.text_ = std::move(text);
    entry.keys_.reserve(16);
    struct Offsets final : DesktopEntryKeys {
        explicit Offsets(DesktopEntry& entry) : entry(entry) {}
        void take(std::string_view key, std::string_view value, bool) override
        {
            const auto offset = [&](std::string_view part) {
                return static_cast<std::uint32_t>(value.empty() && part.empty() ? 0
                                                                                : part.data() - entry.text_.data());
            };
            entry.keys_.push_back({offset(key), static_cast<std::uint32_t>(key.size()), offset(value),
                                   static_cast<std::uint32_t>(value.size())});
        }
        DesktopEntry& entry;
    } offsets(entry);
    if (!scanDesktopEntry(entry.text_, offsets))
        return std::nullopt;
    return entry;
}

std::optional<std::string_view> DesktopEntry::first(std::string_view key) const
{
    for (const Key& each : keys_)
        if (keyOf(each) == key)
            return valueOf(each);
    return std::nullopt;
}

// Entries are read with as few calls as the kernel allows: one read answers a file that fits in the
// buffer, a short read being the end of a file.
std::optional<std::string_view> readDesktopEntryTextAt(int folder, const char* name, std::vector<char>& buffer)
{
    // O_NONBLOCK: a FIFO or terminal named like an entry hands over what it has, or nothing, at once.
    const FileDescriptor file(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        return std::nullopt;
    constexpr std::size_t kFirstRead = 16 * 1024;
    if (buffer.size() < kFirstRead)
        buffer.resize(kFirstRead);
    std::size_t have = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data() + have, buffer.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        have += static_cast<std::size_t>(got);
        // One byte more than the cap tells that the file is bigger.
        if (have > kDesktopEntryReadCap)
            return std::nullopt;
        if (have < buffer.size())
            return std::string_view(buffer.data(), have);
        buffer.resize(std::min(buffer.size() * 2, kDesktopEntryReadCap + 1));
    }
}

std::optional<DesktopEntry> readDesktopEntryAt(int folder, const char* name)
{
    std::vector<char> buffer;
    const auto text = readDesktopEntryTextAt(folder, name, buffer);
    if (!text)
        return std::nullopt;
    return DesktopEntry::parse(std::string(*text));
}

std::optional<DesktopEntry> readDesktopEntry(const std::string& path)
{
    return readDesktopEntryAt(AT_FDCWD, path.c_str());
}

bool isValidUtf8(std::string_view text)
{
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        // Runs of ASCII, which names and entries are nearly all made of, eight bytes at a time.
        while (end - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, sizeof word);
            if (word & 0x8080808080808080ULL)
                break;
            at += 8;
        }
        if (at == end)
            break;
        const std::size_t length = entrytext::utf8SequenceAt(at, end);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

bool hasOnlyKnownEscapes(std::string_view raw)
{
    for (auto at = raw.find('\\'); at != std::string_view::npos; at = raw.find('\\', at + 2))
        if (at + 1 == raw.size() || !escaped(raw[at + 1]))
            return false;
    return true;
}

std::optional<std::string> strictStringValue(std::string_view raw)
{
    if (raw.find('\\') == std::string_view::npos)
        return std::string(raw);
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            text += raw[i];
            continue;
        }
        const auto character = i + 1 < raw.size() ? escaped(raw[i + 1]) : std::nullopt;
        if (!character)
            return std::nullopt;
        text += *character;
        ++i;
    }
    return text;
}

std::optional<bool> booleanValue(std::string_view raw)
{
    const auto is = [&](std::string_view word) {
        if (raw.size() != word.size())
            return false;
        for (std::size_t i = 0; i < raw.size(); ++i)
            if ((raw[i] | 0x20) != word[i])
                return false;
        return true;
    };
    for (const std::string_view yes : {"1", "yes", "y", "true", "t", "on"})
        if (is(yes))
            return true;
    for (const std::string_view no : {"0", "no", "n", "false", "f", "off"})
        if (is(no))
            return false;
    return std::nullopt;
}

std::optional<std::vector<std::string>> listValue(std::string_view raw)
{
    std::vector<std::string> items;
    std::string item;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == ';') {
            if (!item.empty())
                items.push_back(std::move(item));
            item.clear();
        } else if (raw[i] == '\\') {
            const auto character = i + 1 < raw.size() ? escaped(raw[i + 1]) : std::nullopt;
            if (!character)
                return std::nullopt;
            item += *character;
            ++i;
        } else {
            item += raw[i];
        }
    }
    if (!item.empty())
        items.push_back(std::move(item));
    return items;
}

std::string escapeStringValue(std::string_view text)
{
    std::string raw;
    raw.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '\\': raw += "\\\\"; break;
        case '\n': raw += "\\n"; break;
        case '\t': raw += "\\t"; break;
        case '\r': raw += "\\r"; break;
        case ' ': raw += i == 0 ? "\\s" : " "; break;
        default: raw += text[i];
        }
    }
    return raw;
}

}  // namespace platform::host
