// Whether a session starts an autostart entry when the user logs in, and if not, why not: the entry
// read as systemd's xdg-autostart generator reads it (the session of every systemd-managed desktop),
// with GNOME's own switch on top where the running desktop is GNOME.
#pragma once

#include "autostart/DesktopEntry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

enum class AtLogin {
    Starts,
    Unreadable,              // not a desktop entry file, or one the session refuses as a whole
    NotAnApplication,        // Type is not Application
    NoProgram,               // no Exec, broken quoting, a field code, or no such executable file
    Hidden,                  // Hidden is true: the entry is as good as deleted
    SkippedBySystemd,        // X-systemd-skip on a desktop that leaves the entry to systemd
    TryExecMissing,          // TryExec names no executable
    NotShownOnThisDesktop,   // OnlyShowIn / NotShowIn rule the running desktop out
    DisabledByDesktop,       // switched off in the desktop's startup applications (GNOME)
};

// The reason in a few words, for people.
const char* describe(AtLogin verdict);

// The desktop the user is logged in to, as XDG_CURRENT_DESKTOP names it (a colon-separated list,
// most specific first); read afresh for every call of current().
struct SessionDesktop {
    std::vector<std::string> names;

    static SessionDesktop current();
    bool isGnome() const;
};

// Finds the file a program name stands for as a session does before it starts it: an absolute path
// as it is, a bare name on the search path. Only an executable regular file is found.
class ProgramFinder {
public:
    virtual ~ProgramFinder() = default;
    virtual std::optional<std::string> find(std::string_view program) = 0;
};

struct LoginStart {
    AtLogin verdict = AtLogin::Unreadable;
    // The executable file Exec names, when there is one, also for an entry that does not start.
    std::optional<std::string> program;
};

enum class ProgramWanted {
    WhenStarting,  // looked up only for an entry that otherwise starts (cheaper)
    Always,
};

LoginStart startsAtLogin(const DesktopEntry& entry, const SessionDesktop& desktop, ProgramFinder& programs,
                         ProgramWanted wanted = ProgramWanted::WhenStarting);
// The same for a file's text as read, in one pass, with nothing built for the keys that do not decide.
LoginStart startsAtLogin(std::string_view text, const SessionDesktop& desktop, ProgramFinder& programs,
                         ProgramWanted wanted = ProgramWanted::WhenStarting);

}  // namespace platform::host
