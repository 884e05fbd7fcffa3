#include "autostart/DesktopEntry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Blanks off both ends, and a carriage return off the end.
inline std::string_view trimmed(std::string_view text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && (isBlank(text[last - 1]) || text[last - 1] == '\r'))
        --last;
    return text.substr(first, last - first);
}

bool isKeyName(std::string_view key)
{
    // A table: this runs for every key of every entry of every query.
    static constexpr auto allowed = [] {
        std::array<bool, 256> table{};
        for (int c = 0; c < 256; ++c)
            table[static_cast<std::size_t>(c)] =
                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        return table;
    }();
    // A name, optionally with a [locale] suffix: the name ends at the first character it may not hold.
    std::size_t length = 0;
    while (length < key.size() && allowed[static_cast<unsigned char>(key[length])])
        ++length;
    if (length == 0)
        return false;
    return length == key.size() || (key[length] == '[' && key.back() == ']' && key.size() > length + 2);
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
    // isValidUtf8 lets NUL through: a desktop entry holds none.
    if (all.size() > UINT32_MAX || !isValidUtf8(all) || std::memchr(all.data(), '\0', all.size()))
        return false;
    enum class Group { BeforeAny, Main, Other } group = Group::BeforeAny;
    bool sawMain = false;
    std::size_t at = 0;
    while (at < all.size()) {
        const void* newline = std::memchr(all.data() + at, '\n', all.size() - at);
        const std::size_t end =
            newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - all.data()) : all.size();
        const std::string_view line = trimmed(all.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return false;
            const std::string_view name = line.substr(1, line.size() - 2);
            // The main group comes first, once.
            if (group == Group::BeforeAny && name != "Desktop Entry")
                return false;
            if (name == "Desktop Entry" && sawMain)
                return false;
            sawMain = sawMain || name == "Desktop Entry";
            group = name == "Desktop Entry" ? Group::Main : Group::Other;
            continue;
        }
        const auto equals = line.find('=');
        if (group == Group::BeforeAny || equals == std::string_view::npos)
            return false;
        const std::string_view key = trimmed(line.substr(0, equals));
        if (!isKeyName(key))
            return false;
        if (group == Group::Main)
            keys.take(key, trimmed(line.substr(equals + 1)));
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
        void take(std::string_view key, std::string_view value) override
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
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of ASCII, which entries are nearly all made of, eight bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i == text.size())
            break;
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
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
