#include "autostart/XdgAutostartLoginItems.h"

#include "autostart/DesktopEntry.h"
#include "autostart/AutostartFolderNames.h"
#include "autostart/DesktopExecLookup.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::host {

namespace {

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

}  // namespace

// The folder as the last listing opened it, and the names of that listing still to be resolved:
// each is read through the open folder once, which is what a walk over a snapshot does. Any other
// resolution opens the folder afresh.
struct XdgAutostartLoginItems::Walk {
    Walk(std::string path, int fd, AutostartFolderNames listed, ExecFolderListings& searchListings)
        : path(std::move(path)), fd(fd), text(std::move(listed.text)), names(std::move(listed.names)),
          resolved(this->names.size(), 0),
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
        if (at >= names.size() || !isSameName(names[at], name))
            at = static_cast<std::size_t>(std::lower_bound(names.begin(), names.end(), name, isBytewiseBefore) -
                                          names.begin());
        if (at == names.size() || !isSameName(names[at], name) || resolved[at])
            return nullptr;
        resolved[at] = 1;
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
    std::vector<char> resolved;  // a byte a name: a bit each costs a shift and a mask at every asking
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
    auto listed = readAutostartFolderNames(fd);
    if (!listed) {
        ::close(fd);
        return std::nullopt;
    }
    walk_ = std::make_unique<Walk>(*where, fd, std::move(*listed), searchListings_);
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
