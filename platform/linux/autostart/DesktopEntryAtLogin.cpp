#include "autostart/DesktopEntryAtLogin.h"

#include "autostart/DesktopExec.h"

#include <algorithm>
#include <cstdlib>

namespace platform::host {

namespace {

// A key against a name of known length: compared inline, with no call for each key of each entry.
template <std::size_t N>
bool is(std::string_view key, const char (&name)[N])
{
    return key.size() == N - 1 && __builtin_memcmp(key.data(), name, N - 1) == 0;
}

bool contains(const std::vector<std::string>& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The keys a session looks at, from one pass over the group, as systemd takes them: the first value
// of a string or list key, every value of a boolean key (the last one holds).
struct StartKeys final : DesktopEntryKeys {
    bool readable = true;  // false: systemd drops the whole file
    bool hidden = false;
    bool skipped = false;
    std::optional<std::string_view> type, exec, tryExec, phase, gnomeEnabled, onlyShowIn, notShowIn;
    bool execHasBackslash = false, tryExecHasBackslash = false;

private:
    // A string key's first value must unescape.
    void first(std::optional<std::string_view>* slot, unsigned bit, std::string_view value, bool backslash)
    {
        if (seen_ & bit)
            return;
        seen_ |= bit;
        if (backslash && !hasOnlyKnownEscapes(value))
            readable = false;
        else if (slot)
            *slot = value;
    }
    void boolean(bool& slot, std::string_view value)
    {
        if (const auto read = booleanValue(value))
            slot = *read;
        else
            readable = false;
    }
    // A list whose escapes do not read is passed over, and a later one taken.
    static void list(std::optional<std::string_view>& slot, std::string_view value, bool backslash)
    {
        if (!slot && (!backslash || hasOnlyKnownEscapes(value)))
            slot = value;
    }
public:
    // By length first: this runs for every key of every entry of every query, and most keys are
    // none of these.
    void take(std::string_view key, std::string_view value, bool backslash) override
    {
        switch (key.size()) {
        case 4:
            if (is(key, "Exec")) {
                if (!(seen_ & 1u))
                    execHasBackslash = backslash;
                first(&exec, 1u << 0, value, backslash);
            }
            else if (is(key, "Type"))
                first(&type, 1u << 1, value, backslash);
            else if (is(key, "Name"))
                first(nullptr, 1u << 3, value, backslash);
            else if (is(key, "Path"))
                first(nullptr, 1u << 4, value, backslash);
            break;
        case 6:
            if (is(key, "Hidden"))
                boolean(hidden, value);
            break;
        case 7:
            if (is(key, "TryExec")) {
                if (!(seen_ & (1u << 2)))
                    tryExecHasBackslash = backslash;
                first(&tryExec, 1u << 2, value, backslash);
            }
            break;
        case 9:
            if (is(key, "NotShowIn"))
                list(notShowIn, value, backslash);
            break;
        case 10:
            if (is(key, "OnlyShowIn"))
                list(onlyShowIn, value, backslash);
            break;
        case 14:
            if (is(key, "X-systemd-skip"))
                boolean(skipped, value);
            break;
        case 18:
            if (is(key, "AutostartCondition"))
                first(nullptr, 1u << 5, value, backslash);
            break;
        case 23:
            if (is(key, "X-GNOME-Autostart-Phase"))
                first(&phase, 1u << 7, value, backslash);
            break;
        case 25:
            if (is(key, "X-KDE-autostart-condition"))
                first(nullptr, 1u << 6, value, backslash);
            else if (is(key, "X-GNOME-Autostart-enabled"))
                gnomeEnabled = value;  // GLib keeps the last
            break;
        default: break;
        }
    }

private:
    unsigned seen_ = 0;
};

// The desktop names of a list key, which the desktop condition gets joined by colons and splits
// there: the items (escapes undone) split at `;` and `:`, empty names dropped. Read where they lie
// when the value holds no escape, as nearly every one does.
class DesktopNames {
public:
    explicit DesktopNames(std::optional<std::string_view> raw) : raw_(raw.value_or(std::string_view{}))
    {
        if (raw_.find('\\') == std::string_view::npos)
            return;
        raw_ = {};
        unescaped_ = unescapedNames(*raw);
    }

    bool holds(std::string_view name) const
    {
        if (!unescaped_.empty())
            return contains(unescaped_, name);
        return !eachName(raw_, kSeparators, [name](std::string_view each) { return each != name; });
    }
    bool empty() const
    {
        return unescaped_.empty() && eachName(raw_, kSeparators, [](std::string_view) { return false; });
    }

private:
    // Items and the names in them, in a value without escapes.
    static constexpr const char* kSeparators = ";:";

    // visit(name) for each non-empty name between `separators`, until it returns false; true when
    // it never did.
    template <typename Visit>
    static bool eachName(std::string_view text, const char* separators, Visit visit)
    {
        std::size_t at = 0;
        while (at < text.size()) {
            const auto end = std::min(text.find_first_of(separators, at), text.size());
            if (end > at && !visit(text.substr(at, end - at)))
                return false;
            at = end + 1;
        }
        return true;
    }

    // Out of line and compiled for size: hardly any entry's list holds an escape.
    [[gnu::cold]] static std::vector<std::string> unescapedNames(std::string_view raw)
    {
        std::vector<std::string> names;
        for (const std::string& item : listValue(raw).value_or(std::vector<std::string>{}))
            eachName(item, ":", [&names](std::string_view name) {
                names.emplace_back(name);
                return true;
            });
        return names;
    }

    std::string_view raw_;                // when it holds no escape
    std::vector<std::string> unescaped_;  // otherwise
};

// The order of XDG_CURRENT_DESKTOP decides: its first name that either list holds.
bool shownOn(const SessionDesktop& desktop, const DesktopNames& onlyShowIn, const DesktopNames& notShowIn)
{
    for (const std::string& name : desktop.names) {
        if (onlyShowIn.holds(name))
            return true;
        if (notShowIn.holds(name))
            return false;
    }
    return onlyShowIn.empty();
}

// GNOME's session reads the key as GLib does: only "true" or "1" are true.
bool disabledInGnome(const StartKeys& keys)
{
    return keys.gnomeEnabled && !is(*keys.gnomeEnabled, "true") && !is(*keys.gnomeEnabled, "1");
}

std::optional<std::string> programOf(const StartKeys& keys, ProgramFinder& programs)
{
    if (!keys.exec)
        return std::nullopt;
    // Only a value with escapes is copied to undo them; StartKeys took only values whose escapes read.
    std::string_view exec = *keys.exec;
    std::optional<std::string> unescaped;
    if (keys.execHasBackslash) {
        unescaped = strictStringValue(exec);
        if (!unescaped)
            return std::nullopt;
        exec = *unescaped;
    }
    std::string scratch;
    const auto program = execLineProgram(exec, scratch);
    // A backslash left over is read as a C escape by systemd and as itself by GLib: no one program.
    if (!program || (keys.execHasBackslash && program->find('\\') != std::string_view::npos))
        return std::nullopt;
    return programs.find(*program);
}

// Only a value with escapes is copied to undo them; StartKeys took only values whose escapes read.
bool tryExecFound(const StartKeys& keys, ProgramFinder& programs)
{
    if (!keys.tryExecHasBackslash)
        return programs.find(*keys.tryExec).has_value();
    return programs.find(*strictStringValue(*keys.tryExec)).has_value();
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

// Once a walk: compiled for size.
[[gnu::cold]] SessionDesktop SessionDesktop::current()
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

namespace {

LoginStart verdictOn(const StartKeys& keys, const SessionDesktop& desktop, ProgramFinder& programs,
                     ProgramWanted wanted)
{
    LoginStart start;
    if (!keys.readable)
        return start;
    if (!keys.type || !is(*keys.type, "Application")) {
        start.verdict = AtLogin::NotAnApplication;
        return start;
    }
    if (wanted == ProgramWanted::Always) {
        start.program = programOf(keys, programs);
        if (!start.program) {
            start.verdict = AtLogin::NoProgram;
            return start;
        }
    }

    // Asked only where a key needs it: most entries have none of those keys.
    const auto onGnome = [&desktop] { return desktop.isGnome(); };
    const auto verdict = [&]() {
        if (keys.hidden)
            return AtLogin::Hidden;
        // GNOME's session starts these itself; the key only keeps systemd from doing it twice.
        if (keys.skipped && !onGnome())
            return AtLogin::SkippedBySystemd;
        if (keys.tryExec && !tryExecFound(keys, programs))
            return AtLogin::TryExecMissing;
        // Entries with a startup phase are GNOME's session's own to start; systemd makes no unit of them.
        if (keys.phase && !onGnome())
            return AtLogin::NotShownOnThisDesktop;
        if ((keys.onlyShowIn || keys.notShowIn) &&
            !shownOn(desktop, DesktopNames(keys.onlyShowIn), DesktopNames(keys.notShowIn)))
            return AtLogin::NotShownOnThisDesktop;
        if (disabledInGnome(keys) && onGnome())
            return AtLogin::DisabledByDesktop;
        return AtLogin::Starts;
    }();
    start.verdict = verdict;
    if (verdict == AtLogin::Starts && wanted == ProgramWanted::WhenStarting) {
        start.program = programOf(keys, programs);
        if (!start.program)
            start.verdict = AtLogin::NoProgram;
    }
    return start;
}

}  // namespace

LoginStart startsAtLogin(const DesktopEntry& entry, const SessionDesktop& desktop, ProgramFinder& programs,
                         ProgramWanted wanted)
{
    StartKeys keys;
    entry.forEach([&keys](std::string_view key, std::string_view value) {
        keys.take(key, value, value.find('\\') != std::string_view::npos);
    });
    return verdictOn(keys, desktop, programs, wanted);
}

LoginStart startsAtLogin(std::string_view text, const SessionDesktop& desktop, ProgramFinder& programs,
                         ProgramWanted wanted)
{
    StartKeys keys;
    if (!scanDesktopEntry(text, keys))
        return {};
    return verdictOn(keys, desktop, programs, wanted);
}

}  // namespace platform::host
