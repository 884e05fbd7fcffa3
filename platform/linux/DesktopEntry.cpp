/*
 * Turns a desktop entry file into the keys of its "Desktop Entry" group, or into nothing at all:
 * one malformed line refuses the whole file. The bytes are read up to a cap, checked as text, then
 * walked line by line as views into that one buffer; only stored keys and values are copied.
 * Values lose their escapes on the way in, and escapeStringValue puts them back for writing.
 */
#include <host/DesktopEntry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::optional<std::string> readCapped(const std::string& path)
{
    // O_NONBLOCK: a FIFO named like an entry must not hang the caller; it is refused below anyway.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        return std::nullopt;
    struct stat info {};
    // Asking the open descriptor rather than the path makes the check and the read concern the
    // same file.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kDesktopEntryReadCap)
        return std::nullopt;
    // The file may grow between fstat and read: one byte more than the cap tells.
    std::string content(kDesktopEntryReadCap + 1, '\0');
    std::size_t filled = 0;
    // One read may return less than asked for, so it repeats until the end of the file or a full
    // buffer.
    while (filled < content.size()) {
        const ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > kDesktopEntryReadCap)
        return std::nullopt;
    // Cuts off the unused zero bytes; left in, they would make readDesktopEntry refuse the file
    // for containing NUL.
    content.resize(filled);
    return content;
}

// Returns a view into the caller's text. A carriage return is dropped only at the end, so
// "Name=A\r" from a file with Windows line ends gives "Name=A".
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool isKeyName(std::string_view key)
{
    // Name, optionally with a [locale] suffix.
    const auto bracket = key.find('[');
    const std::string_view name = key.substr(0, bracket);
    if (name.empty())
        return false;
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    // The suffix must close the key and hold at least one character: "Name[de]" has size 8, above
    // 4 + 2, and passes; "Name[]" has size 6 and fails.
    return bracket == std::string_view::npos || (key.back() == ']' && key.size() > bracket + 2);
}

}  // namespace

// Null means the key is absent. The pointer refers into this entry, so it must not be used after
// the entry is gone.
const std::string* DesktopEntry::find(const std::string& key) const
{
    const auto found = keys.find(key);
    return found == keys.end() ? nullptr : &found->second;
}

std::optional<DesktopEntry> readDesktopEntry(const std::string& path)
{
    const auto content = readCapped(path);
    if (!content || !isValidUtf8(*content) || content->find('\0') != std::string::npos)
        return std::nullopt;

    DesktopEntry entry;
    enum class Group { BeforeAny, Main, Other } group = Group::BeforeAny;
    bool sawMain = false;
    std::string_view rest = *content;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, end));
        // A last line without a newline is still handled; the empty rest then ends the loop.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // This also refuses a lone "[", so the two characters taken off below are there.
            if (line.back() != ']')
                return std::nullopt;
            const std::string_view name = line.substr(1, line.size() - 2);
            // The main group comes first, once.
            if (group == Group::BeforeAny && name != "Desktop Entry")
                return std::nullopt;
            if (name == "Desktop Entry" && sawMain)
                return std::nullopt;
            sawMain = sawMain || name == "Desktop Entry";
            group = name == "Desktop Entry" ? Group::Main : Group::Other;
            continue;
        }
        // The first equals sign divides the line, so "Exec=env A=1 x" keeps "env A=1 x" as its
        // value.
        const auto equals = line.find('=');
        if (group == Group::BeforeAny || equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = trimmed(line.substr(0, equals));
        // Keys of other groups are checked too, although only those of the main group are stored.
        if (!isKeyName(key))
            return std::nullopt;
        // Trimming comes before unescaping, so a space written as "\s" at the start of a value
        // survives.
        if (group == Group::Main)
            entry.keys.emplace(std::string(key), unescapeStringValue(trimmed(line.substr(equals + 1))));
    }
    if (!sawMain)
        return std::nullopt;
    return entry;
}

// Decodes each sequence to its code point, since the bit pattern alone would let overlong forms
// and surrogates through. E2 82 AC gives 0x2, then 0x82, then 0x20AC, which is at least 0x800 and
// passes.
bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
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
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code point that needs each length, indexed by length. C0 AF decodes to
        // 0x2F, below 0x80, so it is refused.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string unescapeStringValue(std::string_view raw)
{
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash at the very end has nothing to escape and stays.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            text += raw[i];
            continue;
        }
        switch (raw[i + 1]) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': text += '\\'; break;
        // This continues the outer loop and so passes over the extra step below; "\;" comes out
        // unchanged.
        default: text += '\\'; continue;  // not ours: the next character is kept as it is
        }
        ++i;
    }
    return text;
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
        // Only a leading space needs the escape, because the reader trims blanks after the equals
        // sign.
        case ' ': raw += i == 0 ? "\\s" : " "; break;
        default: raw += text[i];
        }
    }
    return raw;
}

}  // namespace platform::host
