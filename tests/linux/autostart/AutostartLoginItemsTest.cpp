// The session's login items as XDG autostart entries, in a temporary home: the registry's round
// trip, what resolves and what does not, and that other programs' entries are never rewritten.
#include "support/ChildProcess.h"
#include "support/TemporaryHome.h"

#include "LoginItemRegistry.h"

#include "autostart/XdgAutostartLoginItems.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::host::XdgAutostartLoginItems;
using testsupport::TemporaryHome;
using testsupport::makeBundle;
using testsupport::readFile;
using testsupport::writeFile;

// A path as the registry takes it, released when the test is done with it.
class Target {
public:
    // The path must be valid UTF-8: CFStringCreateWithCString gives no string for other bytes, and
    // the destructor releases what it got without asking.
    explicit Target(const fs::path& path)
        : text_(CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(), kCFStringEncodingUTF8))
    {
    }
    ~Target() { CFRelease(text_); }
    // A copy would hold the same string without a retain of its own, and the two destructors would
    // release it twice.
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    CFStringRef get() const { return text_; }

private:
    CFStringRef text_;
};

// The names are sorted because a directory iterator has no fixed order. A folder that cannot be
// opened sets `error` and yields nothing, so an empty result means either no folder or an empty
// one.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& each : fs::directory_iterator(folder, error))
        names.push_back(each.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// `execValue` goes in as it stands, so quoting and escaping are up to the caller. `more` lands
// after Exec in the same group and has to consist of whole lines, each with its own newline, such
// as "Hidden=true\n".
std::string entryFor(const std::string& execValue, const std::string& more = "")
{
    return "[Desktop Entry]\nType=Application\nName=Some program\nExec=" + execValue + "\n" + more;
}

// The agent installed under the temporary home, in a folder with spaces like the real one.
fs::path installAgent(const TemporaryHome& home)
{
    // What comes back is the bundle folder. The registry is asked about that folder, while an
    // entry names the executable inside it, so the tests build `agent / "Tolvane"` whenever they
    // write or expect an entry's program.
    return makeBundle(home.root() / "Applications" / "VELQOR QLX-MV26 Utility", "Tolvane");
}

// Goes through the registry's free functions for adding, asking and removing, and looks at the
// folder itself after each step. `store` only reads here, to show the order in which the registry
// meets the entries.
TEST(AutostartLoginItems, RoundTripThroughTheRegistry)
{
    TemporaryHome home;
    const fs::path agent = installAgent(home);
    const Target target(agent);
    XdgAutostartLoginItems store;

    EXPECT_FALSE(hasLoginItem(target.get()));
    addLoginItem(target.get());
    EXPECT_EQ(namesIn(home.autostart()), std::vector<std::string>{"Tolvane.desktop"});
    EXPECT_TRUE(hasLoginItem(target.get()));

    // Another program's entry that does not resolve, ahead of ours in the order.
    const std::string other = "[Desktop Entry]\nType=Application\nName=Other\n";
    // This entry has no Exec and its name sorts before Tolvane.desktop, so the search meets a
    // failure first and must go on past it.
    writeFile(home.autostart() / "Aaa.desktop", other);
    EXPECT_TRUE(hasLoginItem(target.get()));

    // Registering again keeps the one entry, so a single removal ends the setting.
    addLoginItem(target.get());
    EXPECT_EQ(namesIn(home.autostart()), (std::vector<std::string>{"Aaa.desktop", "Tolvane.desktop"}));

    // A second entry for the agent that someone else wrote, ahead of ours.
    writeFile(home.autostart() / "Tolvane-2.desktop", entryFor("\"" + (agent / "Tolvane").string() + "\""));
    // '-' (0x2D) comes before '.' (0x2E), so Tolvane-2.desktop stands ahead of Tolvane.desktop
    // although it was written later.
    const std::vector<std::string> order{"Aaa.desktop", "Tolvane-2.desktop", "Tolvane.desktop"};
    EXPECT_EQ(store.entries(), order);
    EXPECT_EQ(store.resolve("Tolvane-2.desktop").path, (agent / "Tolvane").string());

    // The first match in file-name order goes; the other still answers.
    removeLoginItem(target.get());
    // One call removes one entry. Two entries name the agent at this point, so the setting is
    // still on after the first removal and a second call is needed to end it.
    EXPECT_EQ(namesIn(home.autostart()), (std::vector<std::string>{"Aaa.desktop", "Tolvane.desktop"}));
    EXPECT_TRUE(hasLoginItem(target.get()));
    removeLoginItem(target.get());
    EXPECT_FALSE(hasLoginItem(target.get()));
    EXPECT_EQ(namesIn(home.autostart()), std::vector<std::string>{"Aaa.desktop"});
    EXPECT_EQ(readFile(home.autostart() / "Aaa.desktop"), other);
}

// The first entry for a program decides, so the order is the names' bytes as std::string orders
// them: names that differ early and late within eight bytes, one a prefix of another, bytes past
// ASCII.
TEST(AutostartLoginItems, EntriesAreInTheOrderOfTheirNamesBytes)
{
    // In the first list "abcdefgh-a" and "abcdefgh-b" share eight bytes and differ only at the
    // tenth. In the second, "org.example.helper-" alone is 19 bytes; helper-1.desktop and
    // helper-10.desktop part at byte 21, where '.' (0x2E) sorts before '0' (0x30).
    const std::vector<std::vector<std::string>> folders{
        {"ab-zzzzzzz.desktop", "ba-aaaaaaa.desktop", "abcdefgh-b.desktop", "abcdefgh-a.desktop", "abcdefgh.desktop",
         "abcdefghX.desktop", "\xc3\xa9t\xc3\xa9.desktop", "zeta.desktop", "abcdefgh-a.desktop.desktop", "A.desktop",
         "a.desktop", "_.desktop"},
        // All alike at the front, and some for eight bytes after that too.
        {"org.example.helper-10.desktop", "org.example.helper-1.desktop", "org.example.helper-2.desktop",
         "org.example.helper-10.desktop.desktop", "org.example.helper-10.deskto.desktop", "org.example.helper-.desktop",
         "org.example.helper-10.desktopa.desktop", "org.example.helper-\xc3\xa9.desktop",
         "org.example.h.desktop.desktop", "org.example.h.desktop"},
    };
    // Each list is copied, not referenced, because it is sorted below to become the expected
    // result.
    for (std::vector<std::string> names : folders) {
        TemporaryHome home;
        // The files are empty and must be listed all the same: listing goes by name, and what an
        // entry holds counts only when it is resolved.
        for (const std::string& name : names)
            writeFile(home.autostart() / name, "");
        // No entries: the suffix alone, almost the suffix, something after it.
        for (const char* other : {".desktop", "xdesktop", "ab-zzzzzzzdesktop", "a.Desktop", "a.desktop~"})
            writeFile(home.autostart() / other, "");
        // std::string compares bytes as unsigned, so a name starting with 0xC3 is expected after
        // "zeta", also where plain char is signed.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(XdgAutostartLoginItems().entries(), names);
    }
}

// Reading an entry back with the store that wrote it would not reveal a quoting mistake made the
// same way on both sides. So each entry is also started by a separate launcher, and the started
// program's report tells which bundle it ran from.
TEST(AutostartLoginItems, TheWrittenEntryIsStartedByASessionLauncher)
{
    // Folder names that every quoting mistake trips over.
    for (const std::string folder : {"VELQOR QLX-MV26 Utility", "it's \"odd\"", "$HOME `id`", "semi;colon ;&|<>*?#~"}) {
        TemporaryHome home;
        const fs::path bundle = makeBundle(home.root() / folder, "Probe", QLX_SESSION_PROBE);
        const Target target(bundle);
        XdgAutostartLoginItems store;
        const auto name = store.insertLast(bundle.string());
        ASSERT_TRUE(name) << folder;
        EXPECT_EQ(store.resolve(*name).path, (bundle / "Probe").string()) << folder;
        EXPECT_TRUE(hasLoginItem(target.get())) << folder;

        // GLib's launcher, as GNOME and others use for autostart entries.
        const fs::path report = home.root() / "report";
        ::setenv("QLX_PROBE_REPORT", report.c_str(), 1);
        // A child gets the environment as it is when it starts, so the report's path has to be set
        // before this line. It is taken out again once the launcher has ended, so that it does not
        // reach later tests.
        testsupport::ChildProcess launcher({"/usr/bin/gio", "launch", (home.autostart() / *name).string()});
        const int status = launcher.join(std::chrono::seconds(10));
        ::unsetenv("QLX_PROBE_REPORT");
        // The launcher may end before the program it started has written anything, so its exit
        // alone is no sign that the report is complete. The wait ends with the bundle line or
        // after ten seconds, and the expectation below then shows what was there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readFile(report).find(" bundle ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string seen = readFile(report);
        // The newline is part of the search so that the path has to match to its end; a folder
        // name with something left over after it would not pass.
        EXPECT_NE(seen.find(" bundle " + bundle.string() + "\n"), std::string::npos) << folder << "\n" << seen;
        EXPECT_EQ(status, 0) << folder;
        // The four characters of "pid " are skipped and std::stoi stops at the first non-digit:
        // "pid 4711 bundle ..." gives 4711. Without a pid in the report there is no process to
        // end.
        if (const auto at = seen.find("pid "); at != std::string::npos) {
            const pid_t probe = std::stoi(seen.substr(at + 4));
            ::kill(probe, SIGTERM);
            // The launcher started the probe, so it is not a direct child of this test. Waiting
            // for it keeps a probe of one round from running on into the next.
            EXPECT_TRUE(testsupport::waitForExit(probe, std::chrono::seconds(10))) << folder;
        }
    }
}

struct ResolveRow {
    const char* situation;
    // "%R" marks where the temporary root belongs; the root differs from row to row and is filled
    // in just before the entry is written.
    std::string content;
    std::string program;  // relative to the temporary root
};

TEST(AutostartLoginItems, EntriesAsSessionsWriteThemResolveToTheirProgram)
{
    // In these literals "\\s" puts a backslash and an s into the file, the desktop entry escape
    // for a space. In the last row the first Exec and the first TryExec must win: the later ones
    // name /bin/true, so taking the last key would show up as a wrong path.
    const std::vector<ResolveRow> rows{
        {"arguments and a field code after the program", entryFor("\"%R/bin/prog\" --start %U"), "bin/prog"},
        {"unquoted program", entryFor("%R/bin/prog -x"), "bin/prog"},
        {"program found on the search path", entryFor("prog"), "bin/prog"},
        {"spaces around the equals sign, CRLF lines",
         "[Desktop Entry]\r\nType = Application\r\nExec = %R/bin/prog\r\n", "bin/prog"},
        {"comments, localised keys, Hidden=false and an action group with its own Exec",
         "# made by hand\n[Desktop Entry]\nName[de]=Programm\nType=Application\nHidden=false\nExec=%R/bin/prog\n"
         "[Desktop Action other]\nExec=/bin/false\n",
         "bin/prog"},
        {"escaped space in a quoted program", entryFor("\"%R/bin/my\\sprog\""), "bin/my prog"},
        {"escaped space in TryExec", entryFor("\"%R/bin/my prog\"", "TryExec=%R/bin/my\\sprog\n"), "bin/my prog"},
        {"TryExec without escapes", entryFor("\"%R/bin/my prog\"", "TryExec=%R/bin/my prog\n"), "bin/my prog"},
        {"the first of two Exec and two TryExec keys, escaped",
         entryFor("\"%R/bin/my\\sprog\"", "Exec=/bin/true\nTryExec=%R/bin/my\\sprog\nTryExec=/bin/true\n"),
         "bin/my prog"},
    };
    for (const ResolveRow& row : rows) {
        TemporaryHome home;
        // Both programs exist in each row. A reader that cut "bin/my prog" at the space would look
        // for "bin/my", which is not there, and the row would fail.
        for (const char* program : {"bin/prog", "bin/my prog"}) {
            writeFile(home.root() / program, "");
            fs::permissions(home.root() / program, fs::perms::owner_all);
        }
        std::string content = row.content;
        // The search begins again at the front after each replacement, so the root's own path must
        // not contain "%R", or the loop would not end.
        for (std::size_t at; (at = content.find("%R")) != std::string::npos;)
            content.replace(at, 2, home.root().string());
        writeFile(home.autostart() / "entry.desktop", content);
        // The value is copied before setenv changes PATH, since the pointer getenv returns need
        // not stay valid after that.
        const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (home.root() / "bin").c_str(), 1);
        // Only the root's bin folder is on the search path during this call, so the row with the
        // bare name `prog` can find its program nowhere else.
        const auto resolution = XdgAutostartLoginItems().resolve("entry.desktop");
        ::setenv("PATH", savedPath.c_str(), 1);
        EXPECT_EQ(resolution.status, noErr) << row.situation;
        EXPECT_EQ(resolution.path, (home.root() / row.program).string()) << row.situation;
    }
}

// A walk over a listing lists the search path's folders once it has looked up enough names, and
// answers a program it has looked up before from memory: each entry must still resolve as it does
// on its own, with the folders' order and the executable bit deciding.
TEST(AutostartLoginItems, AWalkOverManyEntriesResolvesEachAsItsOwnLookupDoes)
{
    TemporaryHome home;
    const fs::path first = home.root() / "first", second = home.root() / "second";
    // fs::permissions replaces the whole mode here, so the outcome does not depend on the umask.
    // With `executable` false the file can be read and written but not run.
    const auto program = [](const fs::path& path, bool executable) {
        writeFile(path, "");
        fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    };
    program(second / "shared", true);
    program(first / "shadowed", false);  // not executable here: the next folder's counts
    program(second / "shadowed", true);
    program(first / "both", true);
    program(second / "both", true);
    // A folder normally carries execute bits too, where they mean that it may be entered. A lookup
    // that checked only those bits would take this one for a program.
    fs::create_directories(first / "a-folder");
    std::vector<std::string> names;
    // Twenty rounds of the six kinds below. Some names recur, such as "shared" and "a-folder", and
    // others occur once, such as "present-7", so both remembered answers and first lookups are
    // exercised.
    for (int i = 0; i < 120; ++i) {
        std::string exec;
        switch (i % 6) {
        case 0: exec = "shared --n " + std::to_string(i); break;
        case 1: exec = "present-" + std::to_string(i); program(second / ("present-" + std::to_string(i)), true); break;
        case 2: exec = "missing-" + std::to_string(i); break;
        // i % 12 is 3 for 3, 15, 27 and so on and 9 for 9, 21, 33, so the two names take turns,
        // ten entries each.
        case 3: exec = i % 12 == 3 ? "shadowed" : "both"; break;
        case 4: exec = "a-folder"; break;
        // An absolute path needs no search, so these entries must resolve the same whatever is
        // known of the folders.
        default: exec = (second / "shared").string(); break;
        }
        // Starting at 1000 gives each number four digits, so the order of creation is also the
        // byte order and `names` can serve as the expected listing unsorted. With plain numbers
        // entry-10 would come before entry-2.
        const std::string name = "entry-" + std::to_string(1000 + i) + ".desktop";
        writeFile(home.autostart() / name, entryFor(exec));
        names.push_back(name);
    }
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (first.string() + ":" + second.string()).c_str(), 1);
    XdgAutostartLoginItems walking;
    const auto listed = walking.entries();
    ASSERT_TRUE(listed);
    ASSERT_EQ(*listed, names);
    int found = 0;
    for (const std::string& name : names) {
        const auto walked = walking.resolve(name);
        // A fresh store has listed nothing and looked nothing up, so its answer is the measure for
        // the walking one.
        const auto alone = XdgAutostartLoginItems().resolve(name);
        EXPECT_EQ(walked.status, alone.status) << name;
        EXPECT_EQ(walked.path, alone.path) << name;
        // The comparisons above would also hold if both stores failed on each name. Counting the
        // successes rules that out.
        found += walked.status == noErr;
    }
    // names[3] comes from i = 3, "shadowed": the copy in `first` cannot be run, so the one in
    // `second` counts. names[9] comes from i = 9, "both", where `first` wins by standing earlier
    // in the path.
    EXPECT_EQ(XdgAutostartLoginItems().resolve(names[3]).path, (second / "shadowed").string());
    EXPECT_EQ(XdgAutostartLoginItems().resolve(names[9]).path, (first / "both").string());
    ::setenv("PATH", savedPath.c_str(), 1);
    // shared (twice in every six), present, and shadowed or both: 4 of every 6.
    EXPECT_EQ(found, 80);
}

// A walk reads its entries through the folder it listed, with the search path and desktop of its
// start, only while the environment still names them: a change halfway is followed at the next entry.
TEST(AutostartLoginItems, AWalkFollowsTheEnvironmentItIsAskedIn)
{
    TemporaryHome home;
    const fs::path first = home.root() / "first", second = home.root() / "second";
    // The same program name in both folders: the resolved path then tells which search path was
    // used.
    for (const fs::path& folder : {first, second}) {
        writeFile(folder / "prog", "");
        fs::permissions(folder / "prog", fs::perms::owner_all);
    }
    // One entry for each state of the environment, so that no step can be answered from what was
    // found out about an earlier name.
    for (const char* name : {"a.desktop", "b.desktop", "c.desktop", "d.desktop"})
        writeFile(home.autostart() / name, entryFor("prog", "OnlyShowIn=KDE;\n"));
    const fs::path elsewhere = home.root() / "elsewhere";
    // This d.desktop lacks the OnlyShowIn line. Under GNOME the one in the listed folder would
    // give fnfErr, so a path in the last step proves that the new folder was read.
    writeFile(elsewhere / "autostart/d.desktop", entryFor("prog"));

    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string savedDesktop = std::getenv("XDG_CURRENT_DESKTOP") ? std::getenv("XDG_CURRENT_DESKTOP") : "";
    ::setenv("PATH", first.c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    XdgAutostartLoginItems walking;
    // The listing begins the walk and has to come before the variables change; otherwise the
    // resolves below would have no earlier state to give up.
    ASSERT_TRUE(walking.entries());
    EXPECT_EQ(walking.resolve("a.desktop").path, (first / "prog").string());
    ::setenv("PATH", second.c_str(), 1);
    EXPECT_EQ(walking.resolve("b.desktop").path, (second / "prog").string());
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    // The entry is for KDE only and the desktop is now GNOME. The program itself can still be
    // found, so only the desktop can have changed the answer.
    EXPECT_EQ(walking.resolve("c.desktop").status, fnfErr);
    ::setenv("XDG_CONFIG_HOME", elsewhere.c_str(), 1);
    EXPECT_EQ(walking.resolve("d.desktop").path, (second / "prog").string()) << "the listed folder was read";
    ::setenv("PATH", savedPath.c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", savedDesktop.c_str(), 1);
}

// One store asked again and again, as the agent asks it: the search path's folders are kept from one
// query to the next, and every query still finds the programs that are there at that moment.
TEST(AutostartLoginItems, OneStoreFindsTheProgramsOfTheSearchPathAsTheyAreAtEachQuery)
{
    TemporaryHome home;
    const fs::path first = home.root() / "first", second = home.root() / "second", third = home.root() / "third";
    const auto program = [](const fs::path& path) {
        writeFile(path, "");
        fs::permissions(path, fs::perms::owner_all);
    };
    // This copy lies off the search path until the last step, so the first query must not find it.
    program(third / "watched");
    // Both folders have to exist before the first query. What is added later is then a change
    // inside a known folder and not the arrival of a new one.
    fs::create_directories(first);
    fs::create_directories(second);
    // Enough bare names before the two watched ones for the folders to be listed.
    for (int i = 0; i < 40; ++i)
        writeFile(home.autostart() / ("filler-" + std::to_string(100 + i) + ".desktop"),
                  entryFor("absent-" + std::to_string(i)));
    writeFile(home.autostart() / "moved.desktop", entryFor("moved"));
    writeFile(home.autostart() / "watched.desktop", entryFor("watched"));
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (first.string() + ":" + second.string()).c_str(), 1);
    XdgAutostartLoginItems store;
    // A walk over every entry; what `entry` resolves to.
    const auto query = [&store](const std::string& entry) {
        // Each name is resolved, not just the wanted one, because the lookups before it are what
        // bring the store to list the folders. A listing that fails gives an empty optional, the
        // same as a program that is not found.
        std::optional<std::string> found;
        for (const std::string& name : store.entries().value_or(std::vector<std::string>{}))
            if (const auto resolved = store.resolve(name); name == entry && resolved.status == noErr)
                found = resolved.path;
        return found;
    };
    const auto at = [](const fs::path& path) { return std::optional<std::string>(path.string()); };

    EXPECT_EQ(query("watched.desktop"), std::nullopt);
    // In the same second as the listing.
    program(first / "watched");
    // A store that compared folder times in whole seconds could take the folder for unchanged here
    // and answer from its old listing.
    EXPECT_EQ(query("watched.desktop"), at(first / "watched"));
    // The other direction: a program found a moment ago must not be answered from memory once its
    // file is gone.
    fs::remove(first / "watched");
    EXPECT_EQ(query("watched.desktop"), std::nullopt);

    // Once no change to the folders can hide in the times they already had.
    const auto changedAgo = [](const fs::path& folder) {
        // The age comes from the status change time, which adding or removing a file also updates,
        // and the wall clock, which file times follow. The nanosecond part may be negative: 10.2 s
        // now and 7.9 s then make 3 s minus 0.7 s, so 2.3 s.
        struct stat info {};
        timespec now{};
        ::stat(folder.c_str(), &info);
        ::clock_gettime(CLOCK_REALTIME, &now);
        return std::chrono::seconds(now.tv_sec - info.st_ctim.tv_sec) +
               std::chrono::nanoseconds(now.tv_nsec - info.st_ctim.tv_nsec);
    };
    // The limit runs on the steady clock, so a step in the wall clock cannot keep the loop waiting
    // for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((changedAgo(first) < std::chrono::seconds(3) || changedAgo(second) < std::chrono::seconds(3)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Both names are asked while the folders are at rest, so the store may keep what it learns.
    // The additions after this must then be noticed from the folders themselves.
    EXPECT_EQ(query("watched.desktop"), std::nullopt);
    EXPECT_EQ(query("moved.desktop"), std::nullopt);
    program(first / "watched");
    EXPECT_EQ(query("watched.desktop"), at(first / "watched"));
    // A folder renamed away and another put in its place.
    fs::rename(second, home.root() / "second-old");
    // After the rename there is no folder at this path, and writing the file makes a new one. Path
    // and search path read as before; only the folder behind them is another.
    program(second / "moved");
    EXPECT_EQ(query("moved.desktop"), at(second / "moved"));
    // Another search path.
    ::setenv("PATH", (third.string() + ":" + first.string()).c_str(), 1);
    // first/watched still exists, but `third` now stands ahead of it. The program "moved" is in
    // `second`, which is no longer on the path.
    EXPECT_EQ(query("watched.desktop"), at(third / "watched"));
    EXPECT_EQ(query("moved.desktop"), std::nullopt);
    ::setenv("PATH", savedPath.c_str(), 1);
}

// A variable the walk did not find at its start, set halfway where another was unset: environ keeps
// its length and the variables before, and the walk must still see the new one.
TEST(AutostartLoginItems, AWalkSeesAVariableSetWhereAnotherWasUnset)
{
    TemporaryHome home;
    writeFile(home.root() / "bin/prog", "");
    fs::permissions(home.root() / "bin/prog", fs::perms::owner_all);
    for (const char* name : {"a.desktop", "b.desktop"})
        writeFile(home.autostart() / name, entryFor("prog", "OnlyShowIn=KDE;\n"));
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // An optional keeps "unset" apart from "set but empty", so the end of the test can put back
    // either one.
    const std::optional<std::string> savedDesktop = desktop ? std::optional<std::string>(desktop) : std::nullopt;
    ::setenv("PATH", (home.root() / "bin").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::setenv("QLX_TEST_LAST_VARIABLE", "1", 1);

    // With glibc a new variable goes to the end of environ, so the helper variable stands last
    // now. Once it is unset, XDG_CURRENT_DESKTOP takes the freed place: the count is the same and
    // the variables before it are untouched, and only the last slot tells of the change.
    XdgAutostartLoginItems walking;
    ASSERT_TRUE(walking.entries());
    // With no desktop named, an entry shown only in KDE does not match.
    EXPECT_EQ(walking.resolve("a.desktop").status, fnfErr);
    ::unsetenv("QLX_TEST_LAST_VARIABLE");
    ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    EXPECT_EQ(walking.resolve("b.desktop").path, (home.root() / "bin/prog").string());

    ::setenv("PATH", savedPath.c_str(), 1);
    if (savedDesktop)
        ::setenv("XDG_CURRENT_DESKTOP", savedDesktop->c_str(), 1);
    else
        ::unsetenv("XDG_CURRENT_DESKTOP");
}

// What an autostart folder holds, down to the bytes, to show that nothing was rewritten.
std::map<std::string, std::string> snapshotOf(const fs::path& folder)
{
    std::map<std::string, std::string> seen;
    std::error_code error;
    for (const auto& each : fs::directory_iterator(folder, error)) {
        const std::string name = each.path().filename().string();
        // The status is that of the link itself. Following it would fail on a loop or a dangling
        // target, and would report a link as the file it leads to.
        const auto status = fs::symlink_status(each.path());
        // Only regular files are read. Opening a FIFO with no writer would block, so for that and
        // for folders the type is recorded.
        if (fs::is_symlink(status))
            seen[name] = "link to " + fs::read_symlink(each.path()).string();
        else if (fs::is_regular_file(status))
            seen[name] = "file " + readFile(each.path());
        else
            seen[name] = "other " + std::to_string(static_cast<int>(status.type()));
    }
    return seen;
}

struct HostileRow {
    const char* situation;
    // Makes the entry in the autostart folder; `exe` is the agent's executable, which a careless
    // reader would find in almost every one of them.
    std::function<void(const fs::path& autostart, const std::string& exe)> make;
};

TEST(AutostartLoginItems, HostileEntriesAreSkippedAndLeftAsTheyAre)
{
    // Turns a name and a content function into a row's `make`. Both are captured by copy because
    // they are parameters of this lambda and gone by the time the row runs.
    const auto file = [](const std::string& name, std::function<std::string(const std::string&)> content) {
        return [=](const fs::path& autostart, const std::string& exe) { writeFile(autostart / name, content(exe)); };
    };
    const auto quoted = [](const std::string& exe) { return "\"" + exe + "\""; };
    // The content functions that capture by reference use `quoted`, so the rows must not outlive
    // this test's body.
    std::vector<HostileRow> rows{
        {"binary junk", file("junk.desktop", [](const std::string& exe) {
             // The length is given because the literal contains NUL bytes, at which a plain C
             // string would end: 4 + 3 + 2 + 2 = 11. The literal is split after \x7f because the E
             // would otherwise be read as a further hex digit.
             return std::string("\x7f" "ELF\x02\x01\x01\0\0\xff\xfe", 11) + "\nExec=" + exe + "\n";
         })},
        {"no group header", file("bare.desktop", [&](const std::string& exe) {
             return "Type=Application\nExec=" + quoted(exe) + "\n";
         })},
        {"another group first", file("order.desktop", [&](const std::string& exe) {
             // The main group is complete and names the agent, but it is not the first group in
             // the file, and that alone must rule the entry out.
             return "[Desktop Action x]\nName=x\n" + entryFor(quoted(exe));
         })},
        {"unbalanced quotes", file("quotes.desktop", [](const std::string& exe) { return entryFor("\"" + exe); })},
        {"quote glued to an argument", file("glued.desktop", [&](const std::string& exe) {
             return entryFor(quoted(exe) + "x");
         })},
        {"Hidden=true", file("hidden.desktop", [&](const std::string& exe) {
             return entryFor(quoted(exe), "Hidden=true\n");
         })},
        {"Type is not Application", file("link.desktop", [&](const std::string& exe) {
             return "[Desktop Entry]\nType=Link\nExec=" + quoted(exe) + "\nURL=file://" + exe + "\n";
         })},
        {"no Exec", file("noexec.desktop", [](const std::string& exe) {
             return "[Desktop Entry]\nType=Application\nTryExec=" + exe + "\n";
         })},
        {"program missing", file("gone.desktop", [&](const std::string& exe) { return entryFor(quoted(exe + "-gone")); })},
        {"relative program", file("relative.desktop", [](const std::string&) {
             return entryFor("Tolvane.app/Tolvane");
         })},
        {"field code as the program", file("code.desktop", [](const std::string&) { return entryFor("%f"); })},
        {"not UTF-8 inside", file("latin1.desktop", [&](const std::string& exe) {
             // The bad byte is in a comment and the Exec line is fine. The entry is still refused
             // as a whole.
             return entryFor(quoted(exe), "Comment=caf\xe9\n");
         })},
        {"10 MB", [&](const fs::path& autostart, const std::string& exe) {
             std::ofstream out(autostart / "huge.desktop", std::ios::binary);
             out << entryFor(quoted(exe));
             // "# ", 1021 letters and the newline make 1024 bytes, and 10 * 1024 such lines make
             // 10 MiB. The valid entry stands at the front, so a reader that took just the
             // beginning would accept it.
             const std::string line = "# " + std::string(1021, 'x') + "\n";
             for (int i = 0; i < 10 * 1024; ++i)
                 out << line;
         }},
        {"name not UTF-8", file("Tolvane-\xff.desktop", [&](const std::string& exe) { return entryFor(quoted(exe)); })},
        {"symlink loop", [](const fs::path& autostart, const std::string&) {
             fs::create_symlink("loop-b.desktop", autostart / "loop-a.desktop");
             fs::create_symlink("loop-a.desktop", autostart / "loop-b.desktop");
         }},
        {"dangling symlink", [](const fs::path& autostart, const std::string&) {
             fs::create_symlink("/nonexistent/agent.desktop", autostart / "dangling.desktop");
         }},
        {"folder named like an entry", [&](const fs::path& autostart, const std::string& exe) {
             writeFile(autostart / "folder.desktop" / "inside", entryFor(quoted(exe)));
         }},
        {"FIFO named like an entry", [](const fs::path& autostart, const std::string&) {
             ::mkfifo((autostart / "fifo.desktop").c_str(), 0644);
         }},
    };
    // Root reads any file whatever its mode; only an ordinary user can show this one.
    if (::geteuid() != 0)
        rows.push_back({"unreadable file", [&](const fs::path& autostart, const std::string& exe) {
                            // Written first and closed off afterwards, since an ordinary user
                            // could not write to it any more once the mode is none.
                            writeFile(autostart / "secret.desktop", entryFor(quoted(exe)));
                            fs::permissions(autostart / "secret.desktop", fs::perms::none);
                        }});

    for (const HostileRow& row : rows) {
        TemporaryHome home;
        const fs::path agent = installAgent(home);
        const Target target(agent);
        // Links, FIFOs and the plain output stream do not make the folder they go into, so it has
        // to be there before `make` runs.
        fs::create_directories(home.autostart());
        row.make(home.autostart(), (agent / "Tolvane").string());
        const auto before = snapshotOf(home.autostart());
        XdgAutostartLoginItems store;
        const auto entries = store.entries();
        ASSERT_TRUE(entries) << row.situation;

        // Whether an odd name is listed at all is left open; what counts is that nothing listed
        // resolves.
        for (const std::string& entry : *entries)
            EXPECT_NE(store.resolve(entry).status, noErr) << row.situation << ": " << entry;
        EXPECT_FALSE(hasLoginItem(target.get())) << row.situation;
        // Nothing matches, so this must delete nothing. The snapshot at the end would show a loss
        // here, just as it would show an entry of ours left behind.
        removeLoginItem(target.get());
        // The walk still gets past it to an entry of ours.
        addLoginItem(target.get());
        EXPECT_TRUE(hasLoginItem(target.get())) << row.situation;
        removeLoginItem(target.get());
        EXPECT_FALSE(hasLoginItem(target.get())) << row.situation;
        EXPECT_EQ(snapshotOf(home.autostart()), before) << row.situation;
    }
}

struct SwitchedOffRow {
    const char* situation;
    std::string more;     // keys added to an entry for the agent
    const char* desktop;  // XDG_CURRENT_DESKTOP
    platform::host::AtLogin verdict;
};

TEST(AutostartLoginItems, AnEntryTheSessionWouldNotStartIsNoLoginItemAndGetsAnEnabledOneBeside)
{
    using platform::host::AtLogin;
    // Each entry names the agent's executable correctly and is kept from starting by one added
    // key. The first row also gives the desktop as a colon-separated list in which GNOME comes
    // second.
    const std::vector<SwitchedOffRow> rows{
        {"switched off in GNOME's startup applications", "X-GNOME-Autostart-enabled=false\n", "ubuntu:GNOME",
         AtLogin::DisabledByDesktop},
        {"hidden, written as 1", "Hidden=1\n", "KDE", AtLogin::Hidden},
        {"only for another desktop", "OnlyShowIn=KDE;\n", "GNOME", AtLogin::NotShownOnThisDesktop},
        {"TryExec names a missing program", "TryExec=/nonexistent/Tolvane\n", "XFCE", AtLogin::TryExecMissing},
    };
    const char* saved = std::getenv("XDG_CURRENT_DESKTOP");
    const std::optional<std::string> savedDesktop = saved ? std::optional<std::string>(saved) : std::nullopt;
    for (const SwitchedOffRow& row : rows) {
        TemporaryHome home;
        const fs::path agent = installAgent(home);
        const Target target(agent);
        ::setenv("XDG_CURRENT_DESKTOP", row.desktop, 1);
        const std::string off = entryFor("\"" + (agent / "Tolvane").string() + "\"", row.more);
        writeFile(home.autostart() / "Tolvane.desktop", off);

        // The program is reported along with the verdict although the session would not start it,
        // so a caller can tell whose entry is switched off.
        const auto examined = XdgAutostartLoginItems().examine("Tolvane.desktop");
        EXPECT_EQ(examined.verdict, row.verdict) << row.situation;
        EXPECT_EQ(examined.program, (agent / "Tolvane").string()) << row.situation;
        EXPECT_FALSE(hasLoginItem(target.get())) << row.situation;

        // The switched-off entry does not count as a login item, so adding writes a new one. Its
        // name is taken, though, and must not be overwritten, hence the "-2".
        addLoginItem(target.get());
        EXPECT_EQ(namesIn(home.autostart()), (std::vector<std::string>{"Tolvane-2.desktop", "Tolvane.desktop"}))
            << row.situation;
        EXPECT_EQ(XdgAutostartLoginItems().examine("Tolvane-2.desktop").verdict, AtLogin::Starts) << row.situation;
        EXPECT_TRUE(hasLoginItem(target.get())) << row.situation;
        // Two entries name the agent now, and the removal has to take the enabled one. Deleting
        // the other would lose a choice made elsewhere and leave the agent starting.
        removeLoginItem(target.get());
        EXPECT_FALSE(hasLoginItem(target.get())) << row.situation;
        EXPECT_EQ(namesIn(home.autostart()), std::vector<std::string>{"Tolvane.desktop"}) << row.situation;
        EXPECT_EQ(readFile(home.autostart() / "Tolvane.desktop"), off) << row.situation;
    }
    if (savedDesktop)
        ::setenv("XDG_CURRENT_DESKTOP", savedDesktop->c_str(), 1);
    else
        ::unsetenv("XDG_CURRENT_DESKTOP");
}

TEST(AutostartLoginItems, RemovalDeletesALinkNotWhatItPointsTo)
{
    TemporaryHome home;
    const fs::path agent = installAgent(home);
    const Target target(agent);
    const fs::path shared = home.root() / "elsewhere" / "agent.desktop";
    const std::string content = entryFor("\"" + (agent / "Tolvane").string() + "\"");
    writeFile(shared, content);
    fs::create_directories(home.autostart());
    fs::create_symlink(shared, home.autostart() / "Tolvane.desktop");

    // The link is followed for reading, so the entry counts as a login item; only the removal
    // stops at the link.
    ASSERT_TRUE(hasLoginItem(target.get()));
    removeLoginItem(target.get());
    EXPECT_TRUE(namesIn(home.autostart()).empty());
    EXPECT_EQ(readFile(shared), content);
}

TEST(AutostartLoginItems, AnInsertNeverTakesAnotherEntrysName)
{
    TemporaryHome home;
    const fs::path agent = installAgent(home);
    const std::string first = entryFor("/bin/true");
    const std::string second = entryFor("/bin/false");
    writeFile(home.autostart() / "Tolvane.desktop", first);
    writeFile(home.autostart() / "Tolvane-2.desktop", second);

    // The result is an optional file name, so a refused insert would fail this comparison too. Two
    // names are taken, which makes "-3" the first free one.
    EXPECT_EQ(XdgAutostartLoginItems().insertLast(agent.string()), "Tolvane-3.desktop");
    EXPECT_EQ(readFile(home.autostart() / "Tolvane.desktop"), first);
    EXPECT_EQ(readFile(home.autostart() / "Tolvane-2.desktop"), second);
    // Nothing half-written is left beside the entries.
    EXPECT_EQ(namesIn(home.autostart()),
              (std::vector<std::string>{"Tolvane-2.desktop", "Tolvane-3.desktop", "Tolvane.desktop"}));
}

TEST(AutostartLoginItems, PathsNoEntryCanCarryAreRefused)
{
    TemporaryHome home;
    // Each path has one flaw: it is relative, not UTF-8, or holds a control character, a percent
    // sign (which begins a field code in Exec) or a backslash.
    for (const std::string path : {"relative/Tolvane.app", "/opt/caf\xe9/Tolvane.app", "/opt/bell\a/Tolvane.app",
                                   "/opt/100% sure/Tolvane.app", "/opt/back\\slash/Tolvane.app"}) {
        EXPECT_FALSE(XdgAutostartLoginItems().insertLast(path)) << path;
    }
    // Refusal has to come before anything is written. The list is also empty if the folder was
    // never made.
    EXPECT_TRUE(namesIn(home.autostart()).empty());
}

struct FolderRow {
    const char* situation;
    // No value means the variable is unset, while an empty string means it is set to nothing; the
    // two take different branches below.
    std::optional<std::string> configHome;  // relative to the temporary root when not absolute
    std::string expected;                   // relative to the temporary root
};

TEST(AutostartLoginItems, TheFolderFollowsTheBaseDirectoryRules)
{
    const std::vector<FolderRow> rows{
        {"XDG_CONFIG_HOME set", "/cfg", "cfg/autostart"},
        {"XDG_CONFIG_HOME unset", std::nullopt, "home/.config/autostart"},
        {"XDG_CONFIG_HOME empty", "", "home/.config/autostart"},
        {"XDG_CONFIG_HOME relative, so invalid", "cfg", "home/.config/autostart"},
    };
    for (const FolderRow& row : rows) {
        TemporaryHome home;
        // Only an absolute value is moved under the temporary root: "/cfg" becomes the root plus
        // "/cfg". "cfg" and the empty string are set exactly as given, because their form is what
        // is being tested, and the expected folder is then the one under the home.
        if (!row.configHome)
            ::unsetenv("XDG_CONFIG_HOME");
        else if (!row.configHome->empty() && row.configHome->front() == '/')
            ::setenv("XDG_CONFIG_HOME", (home.root().string() + *row.configHome).c_str(), 1);
        else
            ::setenv("XDG_CONFIG_HOME", row.configHome->c_str(), 1);
        EXPECT_EQ(XdgAutostartLoginItems::folder(), (home.root() / row.expected).string()) << row.situation;
        // Made when missing, with the folders above it.
        const fs::path agent = installAgent(home);
        EXPECT_TRUE(XdgAutostartLoginItems().insertLast(agent.string())) << row.situation;
        EXPECT_TRUE(fs::exists(home.root() / row.expected / "Tolvane.desktop")) << row.situation;
    }
}

}  // namespace
