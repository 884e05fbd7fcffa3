#include <host/DesktopEntryAtLogin.h>

#include <host/DesktopExec.h>

#include <algorithm>
#include <cstdlib>

namespace platform::host {

namespace {

// String keys whose first value systemd unescapes; one it cannot unescape makes it drop the file.
constexpr std::string_view kUnescapedKeys[] = {"Name",    "Exec",       "Path",
                                              "TryExec", "Type",       "AutostartCondition",
                                              "X-KDE-autostart-condition", "X-GNOME-Autostart-Phase"};

bool contains(const std::vector<std::string>& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Every value of a boolean key must read; the last one holds (systemd keeps no first value there).
std::optional<bool> lastBoolean(const DesktopEntry& entry, std::string_view key, bool& readable)
{
    std::optional<bool> value;
    for (const std::string_view raw : entry.all(key)) {
        value = booleanValue(raw);
        if (!value) {
            readable = false;
            return std::nullopt;
        }
    }
    return value;
}

// The first value of a list key that reads; one with a bad escape is passed over.
std::vector<std::string> firstList(const DesktopEntry& entry, std::string_view key)
{
    for (const std::string_view raw : entry.all(key))
        if (auto items = listValue(raw)) {
            // The desktop condition gets the items joined by colons and splits them there again.
            std::vector<std::string> names;
            for (const std::string& item : *items) {
                std::string_view rest = item;
                while (!rest.empty()) {
                    const auto colon = rest.find(':');
                    if (colon != 0)
                        names.emplace_back(rest.substr(0, colon));
                    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
                }
            }
            return names;
        }
    return {};
}

// The order of XDG_CURRENT_DESKTOP decides: its first name that either list holds.
bool shownOn(const SessionDesktop& desktop, const std::vector<std::string>& onlyShowIn,
             const std::vector<std::string>& notShowIn)
{
    for (const std::string& name : desktop.names) {
        if (contains(onlyShowIn, name))
            return true;
        if (contains(notShowIn, name))
            return false;
    }
    return onlyShowIn.empty();
}

// GNOME's session reads the key as GLib does: the last value, and only "true" or "1" are true.
bool disabledInGnome(const DesktopEntry& entry)
{
    const auto value = entry.last("X-GNOME-Autostart-enabled");
    return value && *value != "true" && *value != "1";
}

std::optional<std::string> programOf(const DesktopEntry& entry, ProgramFinder& programs)
{
    const auto raw = entry.first("Exec");
    const auto exec = raw ? strictStringValue(*raw) : std::nullopt;
    const auto arguments = exec ? splitExecLine(*exec) : std::nullopt;
    const auto program = arguments ? execProgram(*arguments) : std::nullopt;
    // A backslash left over is read as a C escape by systemd and as itself by GLib: no one program.
    if (!program || program->find('\\') != std::string::npos)
        return std::nullopt;
    return programs.find(*program);
}

}  // namespace

const char* describe(AtLogin verdict)
{
    switch (verdict) {
    case AtLogin::Starts: return "started at login";
    case AtLogin::Unreadable: return "not a desktop entry the session reads";
    case AtLogin::NotAnApplication: return "not an application entry";
    case AtLogin::NoProgram: return "its program is missing or not executable";
    case AtLogin::Hidden: return "hidden (as good as deleted)";
    case AtLogin::SkippedBySystemd: return "left out by systemd (X-systemd-skip)";
    case AtLogin::TryExecMissing: return "the program its TryExec names is missing";
    case AtLogin::NotShownOnThisDesktop: return "not for this desktop (OnlyShowIn / NotShowIn)";
    case AtLogin::DisabledByDesktop: return "switched off in the desktop's startup applications";
    }
    return "unknown";
}

SessionDesktop SessionDesktop::current()
{
    SessionDesktop desktop;
    const char* value = std::getenv("XDG_CURRENT_DESKTOP");
    std::string_view rest = value ? value : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (colon != 0)
            desktop.names.emplace_back(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return desktop;
}

bool SessionDesktop::isGnome() const
{
    return contains(names, "GNOME");
}

LoginStart startsAtLogin(const DesktopEntry& entry, const SessionDesktop& desktop, ProgramFinder& programs,
                         ProgramWanted wanted)
{
    LoginStart start;
    for (const std::string_view key : kUnescapedKeys)
        if (const auto raw = entry.first(key); raw && !strictStringValue(*raw))
            return start;
    bool readable = true;
    const bool hidden = lastBoolean(entry, "Hidden", readable).value_or(false);
    const bool skipped = lastBoolean(entry, "X-systemd-skip", readable).value_or(false);
    if (!readable)
        return start;

    const auto type = entry.first("Type");
    if (!type || *type != "Application") {
        start.verdict = AtLogin::NotAnApplication;
        return start;
    }
    if (wanted == ProgramWanted::Always) {
        start.program = programOf(entry, programs);
        if (!start.program) {
            start.verdict = AtLogin::NoProgram;
            return start;
        }
    }

    const auto verdict = [&]() {
        if (hidden)
            return AtLogin::Hidden;
        // GNOME's session starts these itself; the key only keeps systemd from doing it twice.
        if (skipped && !desktop.isGnome())
            return AtLogin::SkippedBySystemd;
        if (const auto tryExec = entry.first("TryExec"); tryExec && !programs.find(*strictStringValue(*tryExec)))
            return AtLogin::TryExecMissing;
        std::vector<std::string> onlyShowIn = firstList(entry, "OnlyShowIn");
        std::vector<std::string> notShowIn = firstList(entry, "NotShowIn");
        // Entries with a startup phase are GNOME's session's own to start; systemd leaves GNOME out.
        if (entry.first("X-GNOME-Autostart-Phase") && !desktop.isGnome()) {
            if (contains(onlyShowIn, "GNOME")) {
                std::erase(onlyShowIn, "GNOME");
                if (onlyShowIn.empty())
                    return AtLogin::NotShownOnThisDesktop;
            }
            notShowIn.emplace_back("GNOME");
        }
        if (!shownOn(desktop, onlyShowIn, notShowIn))
            return AtLogin::NotShownOnThisDesktop;
        if (desktop.isGnome() && disabledInGnome(entry))
            return AtLogin::DisabledByDesktop;
        return AtLogin::Starts;
    }();
    start.verdict = verdict;
    if (verdict == AtLogin::Starts && wanted == ProgramWanted::WhenStarting) {
        start.program = programOf(entry, programs);
        if (!start.program)
            start.verdict = AtLogin::NoProgram;
    }
    return start;
}

}  // namespace platform::host
