#include "autostart/XdgAutostartLoginItems.h"

#include "autostart/DesktopEntry.h"
#include "autostart/DesktopExecLookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::host {

namespace {

constexpr std::string_view kSuffix = ".desktop";

// Compared as one word, inline: every name of a listing is asked.
inline bool hasEntrySuffix(std::string_view name)
{
    return name.size() > kSuffix.size() &&
           __builtin_memcmp(name.data() + name.size() - kSuffix.size(), kSuffix.data(), kSuffix.size()) == 0;
}

std::optional<std::string> homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd record{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::string(found->pw_dir);
    return std::nullopt;
}

// The variables a resolution depends on, from one pass over the environment rather than a getenv
// for each: every entry of a walk asks for them. The first of a name counts, as with getenv.
struct SessionVariables {
    const char* configHome = nullptr;  // XDG_CONFIG_HOME
    const char* home = nullptr;
    const char* path = nullptr;
    const char* desktop = nullptr;  // XDG_CURRENT_DESKTOP

    // Where environ held them: each found one's slot and string, and the array's length and last
    // string, which tell the rest of it.
    struct Mark {
        char** array = nullptr;
        std::size_t count = 0;
        const char* last = nullptr;
        std::array<std::pair<std::size_t, const char*>, 4> slots{};
        std::size_t found = 0;

        // Whether environ still holds what it held here, told in a few loads rather than a pass
        // over it for each entry of a walk. setenv and putenv put a new string into a variable's own
        // slot, a new variable goes after the last one and unsetenv moves the later ones down, so
        // while the array, its length, its last string and the slots of these variables are the
        // same, so are their values.
        bool holds() const
        {
            char** now = environ;
            if (!now || now != array || now[count] || (count > 0 && now[count - 1] != last))
                return false;
            for (std::size_t i = 0; i < found; ++i)
                if (now[slots[i].first] != slots[i].second)
                    return false;
            return true;
        }
    } mark;

    static SessionVariables current()
    {
        SessionVariables found;
        found.mark.array = environ;
        std::size_t at = 0;
        const auto take = [&](const char*& slot, const char* variable, std::string_view nameAndEquals) {
            if (!slot && std::strncmp(variable, nameAndEquals.data(), nameAndEquals.size()) == 0) {
                slot = variable + nameAndEquals.size();
                found.mark.slots[found.mark.found++] = {at, variable};
            }
        };
        for (char** each = environ; each && *each; ++each, ++at) {
            const char* variable = *each;
            switch (variable[0]) {
            case 'H': take(found.home, variable, "HOME="); break;
            case 'P': take(found.path, variable, "PATH="); break;
            case 'X':
                take(found.configHome, variable, "XDG_CONFIG_HOME=");
                take(found.desktop, variable, "XDG_CURRENT_DESKTOP=");
                break;
            default: break;
            }
        }
        found.mark.count = at;
        found.mark.last = at > 0 ? environ[at - 1] : nullptr;
        return found;
    }
};

// Bytewise, as std::string compares, eight bytes a step and inline: sorting a big folder's names
// makes this the commonest call of a listing, and a call into memcmp costs more than these short
// names' comparison itself.
inline bool isBefore(std::string_view a, std::string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= common; at += sizeof(std::uint64_t)) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + at, sizeof x);
        std::memcpy(&y, b.data() + at, sizeof y);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little)
                return __builtin_bswap64(x) < __builtin_bswap64(y);
            return x < y;
        }
    }
    for (; at < common; ++at)
        if (a[at] != b[at])
            return static_cast<unsigned char>(a[at]) < static_cast<unsigned char>(b[at]);
    return a.size() < b.size();
}

inline bool isSame(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// The names sorted bytewise. Each is sorted by the eight bytes after the prefix they all share, as
// one number, and only names alike there are compared further: a folder's names often begin alike
// (a package's, a vendor's), and comparing them whole from the front costs a call and a loop each.
std::vector<std::string_view> sortedViews(const std::string& text,
                                          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans)
{
    std::vector<std::string_view> views;
    views.reserve(spans.size());
    for (const auto& [offset, length] : spans)
        views.emplace_back(text.data() + offset, length);
    if (views.size() < 2)
        return views;
    std::size_t shared = views.front().size();
    for (const std::string_view name : views) {
        const std::size_t most = std::min(shared, name.size());
        std::size_t at = 0;
        for (std::uint64_t x, y; at + sizeof x <= most; at += sizeof x) {
            std::memcpy(&x, name.data() + at, sizeof x);
            std::memcpy(&y, views.front().data() + at, sizeof y);
            if (x != y)
                break;
        }
        while (at < most && name[at] == views.front()[at])
            ++at;
        shared = at;
    }
    struct Keyed {
        std::uint64_t key;  // the eight bytes after the shared prefix, as a big-endian number
        std::string_view name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(views.size());
    for (const std::string_view name : views) {
        // Bytes past the end count as 0, before any byte a name can hold, as a shorter name sorts.
        std::uint64_t key = 0;
        std::memcpy(&key, name.data() + shared, std::min<std::size_t>(sizeof key, name.size() - shared));
        if constexpr (std::endian::native == std::endian::little)
            key = __builtin_bswap64(key);
        keyed.push_back({key, name});
    }
    // Names alike in those bytes hold no NUL, so they are both longer, or the same.
    const std::size_t rest = shared + 8;
    std::sort(keyed.begin(), keyed.end(), [rest](const Keyed& a, const Keyed& b) {
        if (a.key != b.key)
            return a.key < b.key;
        return a.name.size() > rest && b.name.size() > rest ? isBefore(a.name.substr(rest), b.name.substr(rest))
                                                            : a.name.size() < b.name.size();
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        views[i] = keyed[i].name;
    return views;
}

}  // namespace

// The folder as the last listing opened it, and the names of that listing still to be resolved:
// each is read through the open folder once, which is what a walk over a snapshot does. Any other
// resolution opens the folder afresh.
struct XdgAutostartLoginItems::Walk {
    // `spans` are the offsets and lengths of the names in `text`.
    Walk(std::string path, int fd, std::shared_ptr<const std::string> text,
         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans, ExecFolderListings& searchListings)
        : path(std::move(path)), fd(fd), text(std::move(text)), names(sortedViews(*this->text, spans)),
          resolved(this->names.size(), false),
          search(ExecSearchPath::currentValue(), &searchListings), desktop(SessionDesktop::current())
    {
        const char* value = std::getenv("XDG_CURRENT_DESKTOP");
        desktopValue = value ? value : "";
    }
    ~Walk() { ::close(fd); }

    // Whether the folder, the search path and the desktop are still the ones this walk was opened
    // for, told without building any of them again.
    bool isFor(const SessionVariables& now) const
    {
        const std::string_view suffix = "/autostart";
        const std::string_view base = path.size() > suffix.size() ? std::string_view(path).substr(0, path.size() - suffix.size())
                                                                   : std::string_view{};
        bool sameFolder = false;
        if (now.configHome && now.configHome[0] == '/') {
            sameFolder = base == now.configHome;
        } else if (now.home && now.home[0] == '/') {
            const std::string_view home = now.home, config = "/.config";
            sameFolder = base.size() == home.size() + config.size() && base.substr(0, home.size()) == home &&
                         base.substr(home.size()) == config;
        } else {
            sameFolder = folder() == path;
        }
        return sameFolder && search.value() == ExecSearchPath::valueFor(now.path) &&
               desktopValue == (now.desktop ? now.desktop : "");
    }
    // isFor the environment as it is now. A walk asks for every entry, and the environment seldom
    // changes in between: while it holds the very strings it held at the last asking, where it held
    // them, that answer stands, unless it came from the password database.
    bool isForNow()
    {
        if (environmentKnown && environment.holds())
            return environmentFits;
        const SessionVariables now = SessionVariables::current();
        environmentFits = isFor(now);
        environment = now.mark;
        environmentKnown = (now.configHome && now.configHome[0] == '/') || (now.home && now.home[0] == '/');
        return environmentFits;
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // The listed name, NUL-terminated, once for each listed name; otherwise null. A walk asks in
    // list order, with the snapshot's own views, so the next name is tried first, by its address.
    const char* take(std::string_view name)
    {
        std::size_t at = next;
        if (at >= names.size() || !isSame(names[at], name))
            at = static_cast<std::size_t>(std::lower_bound(names.begin(), names.end(), name, isBefore) - names.begin());
        if (at == names.size() || !isSame(names[at], name) || resolved[at])
            return nullptr;
        resolved[at] = true;
        ++resolvedCount;
        next = at + 1;
        return names[at].data();
    }
    bool isOver() const { return resolvedCount == names.size(); }

    const std::string path;
    const int fd;
    const std::shared_ptr<const std::string> text;  // the listed names, each followed by a NUL
    const std::vector<std::string_view> names;      // into *text, sorted, without their NULs
    std::vector<char> buffer;                       // each entry file's bytes in turn
    std::vector<bool> resolved;
    std::size_t resolvedCount = 0;
    std::size_t next = 0;
    ExecSearchPath search;
    SessionDesktop desktop;
    std::string desktopValue;  // XDG_CURRENT_DESKTOP as it was read
    SessionVariables::Mark environment;  // environ at the last isForNow, when its answer may stand
    bool environmentKnown = false;
    bool environmentFits = false;
};

XdgAutostartLoginItems::XdgAutostartLoginItems() = default;
XdgAutostartLoginItems::~XdgAutostartLoginItems() = default;

bool XdgAutostartLoginItems::isEntryName(std::string_view name)
{
    return hasEntrySuffix(name) && name.find('/') == std::string::npos;
}

std::optional<std::string> XdgAutostartLoginItems::folder()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/autostart";
    if (const auto home = homeFolder())
        return *home + "/.config/autostart";
    return std::nullopt;
}

bool XdgAutostartLoginItems::available()
{
    return folder().has_value();
}

std::optional<std::vector<std::string>> XdgAutostartLoginItems::entries()
{
    const auto listed = listing();
    if (!listed)
        return std::nullopt;
    return std::vector<std::string>(listed->names.begin(), listed->names.end());
}

std::optional<backend::LoginItemNames> XdgAutostartLoginItems::listing()
{
    walk_.reset();
    const auto where = folder();
    if (!where)
        return std::nullopt;
    const int fd = ::open(where->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return backend::LoginItemNames{std::shared_ptr<const std::string>(new std::string), {}};
        return std::nullopt;
    }
    // Read straight from the kernel: no directory stream to allocate, and the descriptor stays open
    // for the entries' own reads. The names go into one buffer and are sorted as views, which cost
    // a fraction of moving strings about. Not make_shared, whose control block the agent, built
    // without RTTI, cannot link.
    auto text = std::shared_ptr<std::string>(new std::string);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // offset and length in text
    alignas(dirent64) char buffer[32 * 1024];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* each = reinterpret_cast<const dirent64*>(buffer + at);
            const std::string_view name = each->d_name;
            // The kernel's names hold no '/'.
            if (hasEntrySuffix(name)) {
                spans.emplace_back(static_cast<std::uint32_t>(text->size()), static_cast<std::uint32_t>(name.size()));
                text->append(name).push_back('\0');
            }
            at += each->d_reclen;
        }
    }
    walk_ = std::make_unique<Walk>(*where, fd, std::move(text), spans, searchListings_);
    return backend::LoginItemNames{walk_->text, walk_->names};
}

LoginStart XdgAutostartLoginItems::judge(std::string_view entry, ProgramWanted wanted)
{
    const char* listed = walk_ && walk_->isForNow() ? walk_->take(entry) : nullptr;
    // A listed name was an entry's name when it was listed. A name that is not UTF-8 is no desktop
    // file id any session would start; systemd passes over names that start with a dot.
    const bool judged = (listed || isEntryName(entry)) && isValidUtf8(entry) && entry.front() != '.';
    if (listed) {
        LoginStart start;
        if (judged) {
            if (const auto text = readDesktopEntryTextAt(walk_->fd, listed, walk_->buffer))
                start = startsAtLogin(*text, walk_->desktop, walk_->search, wanted);
        }
        // A walk over every name is over: what it read about the search path goes with it.
        if (walk_->isOver())
            walk_.reset();
        return start;
    }
    if (!judged)
        return {};
    const auto where = folder();
    if (!where)
        return {};
    // Read as a walk reads each entry, in one pass over the text.
    std::vector<char> buffer;
    const auto text = readDesktopEntryTextAt(AT_FDCWD, (*where + "/").append(entry).c_str(), buffer);
    if (!text)
        return {};
    ExecSearchPath search(ExecSearchPath::currentValue());
    return startsAtLogin(*text, SessionDesktop::current(), search, wanted);
}

backend::LoginItemResolution XdgAutostartLoginItems::resolve(std::string_view entry)
{
    const LoginStart start = judge(entry, ProgramWanted::WhenStarting);
    if (start.verdict != AtLogin::Starts || !start.program)
        return {fnfErr, std::nullopt};
    return {noErr, start.program};
}

LoginStart XdgAutostartLoginItems::examine(std::string_view entry)
{
    return judge(entry, ProgramWanted::Always);
}

}  // namespace platform::host
