// The registry's reading of autostart entries against the session's own code: systemd's
// xdg-autostart generator, which makes the user units a systemd-managed session starts at login (and
// its desktop condition, run for a few desktops), plus GNOME's switch X-GNOME-Autostart-enabled as
// GLib reads it. Every entry of tests/linux/autostart/corpus (hand-made edge cases and the fuzzed
// ones make-fuzzed.py wrote) is judged in a folder of its own; where the answers part, the case must
// be one of the differences listed below, each with its reason.
#include "support/ChildProcess.h"
#include "support/CommandOutput.h"
#include "support/TemporaryHome.h"

#include "autostart/XdgAutostartLoginItems.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using platform::host::AtLogin;
using platform::host::XdgAutostartLoginItems;
using testsupport::makeBundle;
using testsupport::readFile;
using testsupport::TemporaryHome;
using testsupport::writeFile;

// Both tools are named by absolute path, so the PATH the comparison sets for its corpus entries
// has no say in which validator or generator runs.
constexpr const char* kValidator = "/usr/bin/desktop-file-validate";
constexpr const char* kGenerator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";

// XDG_CURRENT_DESKTOP values the answers are compared for; nullopt leaves it unset.
const std::vector<std::optional<std::string>> kDesktops{
    std::nullopt, "", "GNOME", "ubuntu:GNOME", "KDE", "XFCE", "X-Cinnamon", "LXQt:KDE",
};

// Unset and empty get different texts. This matters beyond the messages, because startedProgram
// builds its cache key from this string and must not share an answer between the two.
std::string describeDesktop(const std::optional<std::string>& desktop)
{
    return desktop ? "XDG_CURRENT_DESKTOP=\"" + *desktop + "\"" : "XDG_CURRENT_DESKTOP unset";
}

bool isGnome(const std::optional<std::string>& desktop)
{
    // The variable is a colon-separated list, so padding both ends lets one search match a whole
    // item at any position: "ubuntu:GNOME" becomes ":ubuntu:GNOME:" and matches, while
    // "GNOME-Classic" does not. An unset variable is never GNOME.
    return desktop && (":" + *desktop + ":").find(":GNOME:") != std::string::npos;
}

// The words of a unit file command line as systemd splits them: double or single quotes, and
// backslash escapes.
std::vector<std::string> unitWords(std::string_view line)
{
    // For example, `"/opt/my prog" a\sb` gives the two words `/opt/my prog` and `a b`.
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        // Trailing blanks end the scan here; without this check they would add an empty word at
        // the end. An empty pair of quotes, by contrast, does give an empty word.
        if (i == line.size())
            break;
        std::string word;
        // Holds the quote character that is open, or 0 outside quotes. The other kind of quote is
        // plain text while one is open, and a quote that is never closed takes in the rest of the
        // line, blanks included.
        char quote = 0;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (!quote && (c == ' ' || c == '\t'))
                break;
            // Handled before the quotes, so an escaped quote neither opens nor closes anything,
            // and escapes work inside both kinds. A backslash that ends the line has nothing to
            // escape and falls through to be kept as it is.
            if (c == '\\' && i + 1 < line.size()) {
                const char next = line[++i];
                const std::map<char, char> escapes{{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'s', ' '}};
                const auto found = escapes.find(next);
                // An escape outside the table stands for the character itself, so `\"` gives a
                // quote and `\\` one backslash.
                word += found == escapes.end() ? next : found->second;
            } else if (!quote && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote && c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        }
        words.push_back(word);
    }
    return words;
}

// The parts of a generated service that decide what starts: the program, and the commands that
// must all succeed first.
struct Unit {
    std::string program;                               // ExecStart's, without the prefix characters
    std::vector<std::vector<std::string>> conditions;  // each ExecCondition as its words
};

// Holds for one entry whatever the desktop. The desktop only comes in when startedProgram runs the
// unit's conditions and weighs the two GLib flags.
struct SessionAnswer {
    std::optional<Unit> unit;  // what the generator made, if anything
    std::string log;
    bool glibLoads = false;
    bool gnomeDisabled = false;  // X-GNOME-Autostart-enabled present and not true, as GLib reads it
};

// Gives -1 for a child that was ended by a signal or gave no usable status within 20 seconds.
// startedProgram takes any value but 0 as a condition not met, so such a child counts as "does not
// start".
int exitStatusOf(const std::vector<std::string>& argv)
{
    testsupport::ChildProcess child(argv);
    const int status = child.join(std::chrono::seconds(20));
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the generator as systemd does (working folder /) over the one entry's folder.
SessionAnswer askTheSession(const TemporaryHome& home, const fs::path& entry)
{
    // The caller must have set PATH and XDG_CONFIG_DIRS already: the generator inherits both, and
    // with the default configuration folders the machine's own autostart entries would be turned
    // into units as well.
    SessionAnswer answer;
    const fs::path out = home.root() / "generated";
    for (const char* kind : {"normal", "early", "late"})
        fs::create_directories(out / kind);
    const fs::path log = home.root() / "generator.log";
    // The working folder belongs to the whole test process, so it is kept here and put back as
    // soon as the generator has run.
    const fs::path here = fs::current_path();
    fs::current_path("/");
    ::setenv("SYSTEMD_LOG_LEVEL", "debug", 1);
    ::setenv("SYSTEMD_LOG_TARGET", "console", 1);
    // The paths travel as positional parameters, so the shell never parses them and they need no
    // quoting. The exec makes the generator's own exit status the one commandOutput sees, and the
    // redirection keeps its debug log apart from its output.
    const auto output = testsupport::commandOutput(
        {"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" \"$3\" 2>\"$4\"", kGenerator, (out / "normal").string(),
         (out / "early").string(), (out / "late").string(), log.string()});
    ::unsetenv("SYSTEMD_LOG_LEVEL");
    ::unsetenv("SYSTEMD_LOG_TARGET");
    fs::current_path(here);
    // Read before the result is checked, so that a failed run can show its log in the message.
    answer.log = readFile(log);
    EXPECT_TRUE(output) << "the generator failed on " << entry << "\n" << answer.log;
    // The generator is given three output folders and its services are looked for in the third.
    // With one entry in the home there should be one service at most; if there were more, the last
    // one visited would be the answer.
    for (const auto& each : fs::directory_iterator(out / "late")) {
        if (each.path().extension() != ".service")
            continue;
        Unit unit;
        std::istringstream lines(readFile(each.path()));
        for (std::string line; std::getline(lines, line);) {
            // rfind with position 0 is a prefix test. The 10 and 14 below are the lengths of
            // "ExecStart=" and "ExecCondition=".
            if (line.rfind("ExecStart=", 0) == 0) {
                std::string_view command = std::string_view(line).substr(10);
                // These characters change how systemd runs the command and are not part of its
                // name. Left in place, they would be glued to the first word and the path would
                // never equal the registry's.
                while (!command.empty() && std::string_view("@-:+!|").find(command.front()) != std::string_view::npos)
                    command.remove_prefix(1);
                const auto words = unitWords(command);
                unit.program = words.empty() ? "" : words.front();
            } else if (line.rfind("ExecCondition=", 0) == 0) {
                // All the words are kept, since startedProgram runs the condition as a command. Of
                // ExecStart only the program is compared.
                unit.conditions.push_back(unitWords(std::string_view(line).substr(14)));
            }
        }
        answer.unit = unit;
    }

    // A second reader of the same file: the helper's output begins with "loads" if GLib accepts
    // the file, and contains the switch's line if it reads as off. If the helper fails, both flags
    // stay false and the expectation reports it.
    const auto glib = testsupport::commandOutput({QLX_GLIB_KEY_FILE_READING, entry.string()});
    EXPECT_TRUE(glib) << entry;
    answer.glibLoads = glib && glib->rfind("loads", 0) == 0;
    answer.gnomeDisabled = glib && glib->find("X-GNOME-Autostart-enabled false") != std::string::npos;
    return answer;
}

// The session's answer for one desktop: the program it starts at login, if any.
std::optional<std::string> startedProgram(const SessionAnswer& session, const std::optional<std::string>& desktop,
                                          std::map<std::string, int>& conditionCache)
{
    // Without a unit there is nothing to start on any desktop, so no condition is run.
    if (!session.unit)
        return std::nullopt;
    // Every condition has to exit with 0; the first one that does not settles the answer and the
    // rest are not run.
    for (const auto& condition : session.unit->conditions) {
        // The key is the desktop and the condition's words, one to a line, so that "a", "b c" and
        // "a b", "c" stay distinct. The cache outlives the entry: many corpus entries share a
        // condition, and each distinct pair costs only one process.
        std::string key = describeDesktop(desktop);
        for (const std::string& word : condition)
            key += "\n" + word;
        auto found = conditionCache.find(key);
        if (found == conditionCache.end()) {
            if (desktop)
                ::setenv("XDG_CURRENT_DESKTOP", desktop->c_str(), 1);
            else
                ::unsetenv("XDG_CURRENT_DESKTOP");
            // The child inherits the desktop set just above. The variable is left that way
            // afterwards, and not touched at all on a cache hit, so the caller must set it itself
            // before it asks the registry.
            found = conditionCache.emplace(key, exitStatusOf(condition)).first;
        }
        if (found->second != 0)
            return std::nullopt;
    }
    // GNOME's session manager starts its entries itself and skips the ones switched off there.
    if (isGnome(desktop) && session.glibLoads && session.gnomeDisabled)
        return std::nullopt;
    // Only the program is returned, so a difference in the arguments alone would not show up in
    // the comparison.
    return session.unit->program;
}

// What the file holds, line by line, as a reader of differences sees it.
struct Entry {
    std::string name;
    std::string content;  // with @ROOT@ replaced
    // Split at line feeds only, so a line from a file with CRLF endings still has its carriage
    // return.
    std::vector<std::string> lines;

    // Searches the raw text, comments and other groups included; first() is the one that knows
    // about groups and keys.
    bool has(std::string_view text) const { return content.find(text) != std::string::npos; }
    // The first value of `key` in [Desktop Entry], as written.
    std::optional<std::string> first(const std::string& key) const
    {
        // Follows the group the scan is in. The header must match to the letter, any other line
        // starting with '[' leaves the group, and a repeated [Desktop Entry] enters it again.
        bool inMain = false;
        for (const std::string& line : lines) {
            if (!line.empty() && line.front() == '[')
                inMain = line == "[Desktop Entry]";
            const auto equals = line.find('=');
            if (!inMain || equals == std::string::npos)
                continue;
            // `Exec = /bin/prog` gives the key `Exec` and the value `/bin/prog`. Only blanks
            // around the equals sign go: blanks at the end of the value stay, and a localised key
            // such as `Name[de]` is not taken for `Name`.
            std::string name = line.substr(0, equals);
            name.erase(name.find_last_not_of(" \t") + 1);
            if (name == key) {
                std::string value = line.substr(equals + 1);
                value.erase(0, value.find_first_not_of(" \t"));
                return value;
            }
        }
        return std::nullopt;
    }
};

// Both answers for one entry on one desktop. An empty optional means that nothing starts, and two
// equal values need no explanation.
struct Verdicts {
    std::optional<std::string> session;  // the program the session starts
    std::optional<std::string> project;  // the program the registry resolves the entry to
    // The registry's own reason, which the first two differences check so that they excuse only a
    // refusal of the matching kind.
    AtLogin verdict;
    std::optional<std::string> desktop;
};

// `applies` is asked only once the two answers are known to differ. It has to recognise the cause
// in the entry, not prove that there is a difference.
struct IntendedDifference {
    const char* what;
    const char* reason;
    std::function<bool(const Entry&, const Verdicts&)> applies;
};

// Where the registry knowingly parts from the generator. Nothing else may differ.
const std::vector<IntendedDifference>& intendedDifferences()
{
    // Order matters: the first difference that applies gets the case, so an entry that fits
    // several is counted once, under the earliest.
    static const std::vector<IntendedDifference> differences{
        {"key-file syntax the desktop entry format forbids",
         "systemd's reader passes over lines it cannot read (text before the first group, a line with no "
         "'=', ';' comments, odd key names, a repeated or late [Desktop Entry], bytes that are not UTF-8, "
         "a line continued with a backslash); desktop entries allow none of it and the registry refuses "
         "the file, as the desktop entry format says readers may",
         [](const Entry& entry, const Verdicts& verdicts) {
             // Anything but a refusal of the whole file must be explained by a later difference.
             if (verdicts.verdict != AtLogin::Unreadable || verdicts.project)
                 return false;
             bool beforeGroup = true;
             int mainGroups = 0;
             for (const std::string& raw : entry.lines) {
                 std::string line = raw;
                 // With the carriage return left on, a CRLF file's "[Desktop Entry]" header would
                 // not compare equal below.
                 if (!line.empty() && line.back() == '\r')
                     line.pop_back();
                 // Blank lines and '#' comments are allowed anywhere, also ahead of the first
                 // group, so they are skipped before any other test.
                 const auto start = line.find_first_not_of(" \t");
                 if (start == std::string::npos || line[start] == '#')
                     continue;
                 if (line[start] == '[') {
                     // Only the very first header is held to this. An indented "[Desktop Entry]"
                     // fails it too, because the whole line is compared.
                     if (beforeGroup && line != "[Desktop Entry]")
                         return true;
                     beforeGroup = false;
                     // Counted rather than refused at once, so that the check after the loop can
                     // tell a repeated main group from a single one.
                     mainGroups += line == "[Desktop Entry]";
                     continue;
                 }
                 const auto equals = line.find('=');
                 // Reached only by lines that are neither blank, comment nor header, so one of
                 // them ahead of the first group is stray text.
                 if (beforeGroup || line[start] == ';' || equals == std::string::npos)
                     return true;
                 std::string key = line.substr(start, equals - start);
                 key.erase(key.find_last_not_of(" \t") + 1);
                 // Drops a locale suffix, so `Name[de_DE]` is judged as `Name`. Without a bracket,
                 // find returns npos and the key stays whole.
                 key = key.substr(0, key.find('['));
                 // Letters, digits and '-' are the characters a key may have; `My_Key` is caught
                 // by its underscore.
                 if (key.empty() || key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") !=
                                        std::string::npos)
                     return true;
                 if (line.back() == '\\')
                     return true;
             }
             return mainGroups > 1 || !platform::host::isValidUtf8(entry.content);
         }},
        {"Exec quoting beyond the desktop entry format",
         "systemd splits Exec like a shell: single quotes, unbalanced or glued quotes, backslashes outside "
         "quotes and C escapes all pass; the desktop entry format allows double quotes around whole arguments and "
         "four escapes inside them, and GLib and systemd read a leftover backslash differently, so the "
         "registry counts no such entry",
         [](const Entry& entry, const Verdicts& verdicts) {
             if (verdicts.project || verdicts.verdict != AtLogin::NoProgram)
                 return false;
             const auto exec = entry.first("Exec");
             if (!exec)
                 return false;
             // Quoting is judged on the value strictStringValue gives back, not on the text in the
             // file. Where it gives none, this difference does not apply.
             const auto unescaped = platform::host::strictStringValue(*exec);
             if (!unescaped)
                 return false;
             const std::string& value = *unescaped;
             const auto quotes = std::count(value.begin(), value.end(), '"');
             // Any of these is enough: a single quote, an odd number of double quotes, a leftover
             // backslash, a double quote in a value that does not begin with one, as in
             // `/bin/pro"g"`, or text glued to the first closing quote, as in `"/bin/a"b`.
             return value.find('\'') != std::string::npos || quotes % 2 != 0 ||
                    value.find('\\') != std::string::npos ||
                    (value.find('"') != std::string::npos && value.front() != '"') ||
                    (value.front() == '"' && value.find("\"", 1) + 1 < value.size() &&
                     value[value.find("\"", 1) + 1] != ' ' && value[value.find("\"", 1) + 1] != '\t');
         }},
        {"a relative program",
         "systemd looks a program named with a slash but not absolute up from its own working folder (/); "
         "no launcher's Exec rules allow one, so the registry counts no such entry",
         [](const Entry& entry, const Verdicts& verdicts) {
             // Either key can name the program that decides. The first one found to be relative
             // gives the answer.
             for (const char* key : {"Exec", "TryExec"}) {
                 const auto value = entry.first(key);
                 if (!value)
                     continue;
                 const auto words = unitWords(*value);
                 // `bin/prog` is relative in this sense. A bare `prog` has no slash and is looked
                 // up along PATH, so it does not count.
                 if (!words.empty() && words.front().find('/') != std::string::npos && words.front().front() != '/')
                     return !verdicts.project;
             }
             return false;
         }},
        {"%% in the program",
         "the desktop entry format writes a literal % as %%; systemd looks the name up as written",
         [](const Entry& entry, const Verdicts&) {
             // Only the program's own word matters: `/opt/50%%off` applies, while a %% among the
             // arguments does not. The verdict is not consulted, so this covers a difference in
             // either direction.
             const auto exec = entry.first("Exec");
             return exec && !unitWords(*exec).empty() && unitWords(*exec).front().find("%%") != std::string::npos;
         }},
        {"a GNOME startup phase under GNOME",
         "systemd marks entries with X-GNOME-Autostart-Phase NotShowIn=GNOME because GNOME's session "
         "manager starts them itself, so under GNOME they do start",
         [](const Entry& entry, const Verdicts& verdicts) {
             // Excuses one direction only: the registry has a program and the generated unit does
             // not start. The opposite under GNOME would still be reported.
             return isGnome(verdicts.desktop) && entry.first("X-GNOME-Autostart-Phase") && verdicts.project &&
                    !verdicts.session;
         }},
        {"X-systemd-skip under GNOME",
         "the key keeps systemd from starting what GNOME's session manager starts itself",
         [](const Entry& entry, const Verdicts& verdicts) {
             return isGnome(verdicts.desktop) && entry.has("X-systemd-skip") && verdicts.project && !verdicts.session;
         }},
    };
    return differences;
}

std::vector<fs::path> corpus()
{
    std::vector<fs::path> files;
    for (const char* part : {"hand-made", "fuzzed"})
        for (const auto& each : fs::directory_iterator(fs::path(QLX_AUTOSTART_CORPUS) / part))
            files.push_back(each.path());
    // A directory iterator promises no order; sorting makes the runs and their reports comparable.
    std::sort(files.begin(), files.end());
    return files;
}

// The temporary root the corpus's @ROOT@ stands for: programs of every kind in bin/.
void furnish(const fs::path& root)
{
    // The folder goes first in PATH, so a bare `sh` in an entry resolves to this one and not to
    // the system's. The name with a space is there for the quoting cases.
    for (const char* program : {"bin/prog", "bin/my prog", "bin/sh"}) {
        writeFile(root / program, "#!/bin/sh\n");
        fs::permissions(root / program, fs::perms::owner_all);
    }
    // Names that exist but must not count as programs: a file that is given no execute permission,
    // and a folder, whose execute bit would mislead a check that looks at nothing else.
    writeFile(root / "bin/plain", "not a program\n");
    fs::create_directories(root / "bin/folder");
}

TEST(AutostartDifferential, TheRegistryStartsWhatTheSessionStarts)
{
    if (!fs::exists(kGenerator))
        GTEST_FAIL() << kGenerator << " is missing: scripts/debian-packages.txt installs systemd";
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // An optional, so that a variable that was unset is unset again at the end rather than left
    // empty.
    const std::optional<std::string> savedDesktop =
        std::getenv("XDG_CURRENT_DESKTOP") ? std::optional<std::string>(std::getenv("XDG_CURRENT_DESKTOP")) : std::nullopt;
    std::map<std::string, int> conditionCache;
    std::map<std::string, std::vector<std::string>> intended;
    int compared = 0;
    int started = 0;

    for (const fs::path& file : corpus()) {
        // A fresh home for every entry, so the generator sees just this one and nothing is left
        // over from the entry before.
        TemporaryHome home;
        furnish(home.root());
        Entry entry{file.filename().string(), readFile(file), {}};
        // Each replacement searches again from the start, which ends because the root's path does
        // not contain the marker itself. The 6 is the marker's length.
        for (std::size_t at; (at = entry.content.find("@ROOT@")) != std::string::npos;)
            entry.content.replace(at, 6, home.root().string());
        std::istringstream lines(entry.content);
        for (std::string line; std::getline(lines, line);)
            entry.lines.push_back(line);
        const fs::path placed = home.autostart() / entry.name;
        writeFile(placed, entry.content);
        ::setenv("PATH", ((home.root() / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (home.root() / "no-system-folder").c_str(), 1);

        // One generator run serves all the desktops, since the unit carries its desktop rules as
        // conditions that are run for each desktop below.
        const SessionAnswer session = askTheSession(home, placed);
        for (const auto& desktop : kDesktops) {
            Verdicts verdicts;
            verdicts.desktop = desktop;
            verdicts.session = startedProgram(session, desktop, conditionCache);
            if (desktop)
                ::setenv("XDG_CURRENT_DESKTOP", desktop->c_str(), 1);
            else
                ::unsetenv("XDG_CURRENT_DESKTOP");
            // Created after the desktop is set, so the registry sees this round's value whether it
            // reads the variable on construction or on each call.
            XdgAutostartLoginItems store;
            const auto resolution = store.resolve(entry.name);
            // A path counts only if the resolution succeeded; any failure is the same "nothing
            // starts" that the session's side expresses with nullopt.
            verdicts.project = resolution.status == noErr ? resolution.path : std::nullopt;
            verdicts.verdict = store.examine(entry.name).verdict;
            ++compared;
            started += verdicts.session.has_value();
            // Two empty answers are equal as well. Otherwise the program paths have to match
            // character for character.
            if (verdicts.session == verdicts.project)
                continue;
            const auto& differences = intendedDifferences();
            const auto known = std::find_if(differences.begin(), differences.end(),
                                            [&](const IntendedDifference& each) { return each.applies(entry, verdicts); });
            if (known != differences.end()) {
                intended[known->what].push_back(entry.name + " (" + describeDesktop(desktop) + ")");
                continue;
            }
            // Not fatal, so one run reports every unexplained difference and still gets to restore
            // the environment below.
            ADD_FAILURE() << file << ", " << describeDesktop(desktop) << "\nsession starts: "
                          << verdicts.session.value_or("nothing") << "\nregistry says: "
                          << verdicts.project.value_or("nothing") << " ("
                          << platform::host::describe(verdicts.verdict) << ")\n--- entry ---\n"
                          << entry.content << "--- generator ---\n" << session.log;
        }
    }
    ::setenv("PATH", savedPath.c_str(), 1);
    ::unsetenv("XDG_CONFIG_DIRS");
    if (savedDesktop)
        ::setenv("XDG_CURRENT_DESKTOP", savedDesktop->c_str(), 1);
    else
        ::unsetenv("XDG_CURRENT_DESKTOP");

    // The corpus must exercise both answers, or the comparison proves nothing.
    EXPECT_GT(started, compared / 10);
    // With 800 answers, between 81 and 719 of them have to be starts. A generator that made
    // nothing, or conditions that always passed or always failed, could otherwise agree with the
    // registry without testing it.
    EXPECT_LT(started, compared - compared / 10);
    // Printed even when the test passes, so that a difference which begins to cover more entries
    // than before can be noticed.
    for (const auto& [what, cases] : intended) {
        std::string list;
        for (const std::string& each : cases)
            list += "\n  " + each;
        std::printf("intended difference, %s: %zu cases%s\n", what.c_str(), cases.size(), list.c_str());
    }
    std::printf("%d answers compared, %d of them a start\n", compared, started);
}

// The entry the utility writes for the agent, in folders that trip quoting up: Debian's validator has
// nothing to say about it, and systemd makes of it a unit that starts the agent.
TEST(AutostartDifferential, TheWrittenEntryIsValidAndSystemdStartsTheAgent)
{
    ASSERT_TRUE(fs::exists(kValidator)) << "scripts/debian-packages.txt installs desktop-file-utils";
    ASSERT_TRUE(fs::exists(kGenerator));
    // Between them the names hold blanks, both kinds of quote, a variable, a command substitution
    // and other shell characters, each of which has to survive being written to Exec and read
    // back.
    for (const std::string folder : {"VELQOR QLX-MV26 Utility", "it's \"odd\"", "$HOME `id`", "semi;colon &|<>*?#~"}) {
        TemporaryHome home;
        const fs::path bundle = makeBundle(home.root() / folder, "Tolvane");
        const auto name = XdgAutostartLoginItems().insertLast(bundle.string());
        ASSERT_TRUE(name) << folder;
        const fs::path entry = home.autostart() / *name;

        // The folder's name reaches the shell as a parameter, so its `$HOME` and backquotes are
        // not expanded. Standard error is merged in so that a complaint on either stream is
        // caught.
        const auto messages = testsupport::commandOutput({"/bin/sh", "-c", "\"$0\" \"$1\" 2>&1", kValidator, entry.string()});
        EXPECT_EQ(messages, std::optional<std::string>("")) << folder << "\n" << readFile(entry);

        ::setenv("XDG_CONFIG_DIRS", (home.root() / "no-system-folder").c_str(), 1);
        // Must come after XDG_CONFIG_DIRS is set, or entries installed on the machine could supply
        // the unit that is checked here.
        const SessionAnswer session = askTheSession(home, entry);
        ::unsetenv("XDG_CONFIG_DIRS");
        ASSERT_TRUE(session.unit) << folder << "\n" << session.log;
        // The program has been through both the generator's quoting and unitWords, so equality
        // shows that the path came back unchanged.
        EXPECT_EQ(session.unit->program, (bundle / "Tolvane").string()) << folder;
        // A condition would tie the start to certain desktops; with none, no desktop is ruled out.
        EXPECT_TRUE(session.unit->conditions.empty()) << folder;
    }
}

}  // namespace
