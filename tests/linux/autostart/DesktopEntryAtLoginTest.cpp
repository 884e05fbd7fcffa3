// The verdict on one autostart entry, key by key and desktop by desktop, where a misread value would
// only change the reason given (the session would not start the entry either way) or would touch
// only desktops the comparison with systemd's generator does not model; and programs looked up past
// the point where the search path switches to reading its folders.
#include "support/TemporaryHome.h"

#include "autostart/DesktopEntryAtLogin.h"
#include "autostart/DesktopExecLookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::host::AtLogin;
using platform::host::DesktopEntry;
using platform::host::ExecFolderListings;
using platform::host::ExecSearchPath;
using platform::host::SessionDesktop;

// Every program exists: only the keys decide.
class EveryProgram final : public platform::host::ProgramFinder {
public:
    std::optional<std::string> find(std::string_view program) override { return std::string(program); }
};

struct VerdictRow {
    const char* keys;     // added to an application entry that would otherwise start
    const char* desktop;  // XDG_CURRENT_DESKTOP
    AtLogin verdict;
};

SessionDesktop desktopNamed(std::string_view value)
{
    SessionDesktop desktop;
    while (!value.empty()) {
        const auto colon = value.find(':');
        desktop.names.emplace_back(value.substr(0, colon));
        value = colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
    }
    return desktop;
}

TEST(DesktopEntryAtLogin, EachKeyIsReadAsTheSessionOnThatDesktopReadsIt)
{
    const VerdictRow rows[] = {
        // systemd's booleans, in any case
        {"Hidden=on", "KDE", AtLogin::Hidden},
        {"Hidden=ON", "KDE", AtLogin::Hidden},
        {"Hidden=y", "XFCE", AtLogin::Hidden},
        {"Hidden=t", "XFCE", AtLogin::Hidden},
        {"Hidden=off", "KDE", AtLogin::Starts},
        {"Hidden=no", "KDE", AtLogin::Starts},
        {"Hidden=maybe", "KDE", AtLogin::Unreadable},
        // GNOME's session starts these itself; everywhere else the key keeps systemd's hands off
        {"X-systemd-skip=true", "GNOME", AtLogin::Starts},
        {"X-systemd-skip=true", "ubuntu:GNOME", AtLogin::Starts},
        {"X-systemd-skip=true", "KDE", AtLogin::SkippedBySystemd},
        {"X-systemd-skip=true", "", AtLogin::SkippedBySystemd},
        {"X-systemd-skip=true", "gnome", AtLogin::SkippedBySystemd},
        {"X-systemd-skip=false", "KDE", AtLogin::Starts},
        // GNOME's switch, as GLib reads a boolean: true or 1
        {"X-GNOME-Autostart-enabled=1", "GNOME", AtLogin::Starts},
        {"X-GNOME-Autostart-enabled=true", "ubuntu:GNOME", AtLogin::Starts},
        {"X-GNOME-Autostart-enabled=0", "GNOME", AtLogin::DisabledByDesktop},
        {"X-GNOME-Autostart-enabled=false", "GNOME", AtLogin::DisabledByDesktop},
        {"X-GNOME-Autostart-enabled=false", "KDE", AtLogin::Starts},
        // desktop names are compared as written
        {"OnlyShowIn=GNOME;", "GNOME", AtLogin::Starts},
        {"OnlyShowIn=gnome;", "GNOME", AtLogin::NotShownOnThisDesktop},
        {"OnlyShowIn=GNOME;", "gnome", AtLogin::NotShownOnThisDesktop},
        {"OnlyShowIn=kde;KDE;", "KDE", AtLogin::Starts},
        {"NotShowIn=KDE;", "KDE", AtLogin::NotShownOnThisDesktop},
        {"NotShowIn=kde;", "KDE", AtLogin::Starts},
        {"NotShowIn=Kde;", "LXQt:KDE", AtLogin::Starts},
        // a string key's escapes must read, wherever in a short or long value they stand; a list
        // whose escapes do not is passed over
        {"Path=/a\\qb", "KDE", AtLogin::Unreadable},
        {"Path=/a/folder/far/enough/in\\q", "KDE", AtLogin::Unreadable},
        {"Path=/a/folder/far/enough/in\\sand/on", "KDE", AtLogin::Starts},
        {"OnlyShowIn=GNOME;XFCE;LXQt;K\\qDE;", "KDE", AtLogin::Starts},
        {"OnlyShowIn=GNOME;XFCE;LXQt;K\\;DE;", "KDE", AtLogin::NotShownOnThisDesktop},
    };
    for (const VerdictRow& row : rows) {
        SCOPED_TRACE(std::string(row.keys) + " on \"" + row.desktop + "\"");
        // Read both ways, and with lines after it, as the middle of a file is read.
        const std::string text = std::string("[Desktop Entry]\nType=Application\nName=Some program\n") + row.keys +
                                 "\nExec=/bin/prog\nComment=a comment that makes the file longer\n";
        EveryProgram programs;
        EXPECT_EQ(startsAtLogin(std::string_view(text), desktopNamed(row.desktop), programs).verdict, row.verdict);
        const auto entry = DesktopEntry::parse(text);
        ASSERT_TRUE(entry);
        EXPECT_EQ(startsAtLogin(*entry, desktopNamed(row.desktop), programs).verdict, row.verdict);
    }
}

// Read both ways, from a parsed entry and in one pass over the text, with the same answer. systemd
// takes some of the malformed lines the format forbids, so the comparison with it cannot tell these.
TEST(DesktopEntryAtLogin, AKeyIsANameWithAtMostALocaleInBrackets)
{
    const struct {
        const char* line;
        bool readable;
    } rows[] = {
        {"X-Helper-2=x", true},   {"Name[de]=x", true},  {"Name[sr@latin]=x", true}, {"Name[de=x", false},
        {"Name[]=x", false},      {"=x", false},         {"Na_me=x", false},         {"Name[de]x=x", false},
        {"Name[de]]=x", true},    {"Na me=x", false},    {"Name\t=x", true},
        // each side of every range of a name's characters, also far into a long name
        {"AZaz09-=x", true},      {"Na@me=x", false},    {"Na[me=x", false},         {"Na`me=x", false},
        {"Na{me=x", false},       {"Na/me=x", false},    {"Na:me=x", false},         {"Na.me=x", false},
        {"Na,me=x", false},       {"Na\x7fme=x", false}, {"X-A-Rather-Long-Key-Name-Zz9=x", true},
        {"X-A-Rather-Long-Key-Name:9=x", false},         {"X-A-Rather-Long-Key-Name@=x", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        // Lines after it, so that the line is read as the middle of a file is.
        const std::string text = std::string("[Desktop Entry]\nType=Application\n") + row.line +
                                 "\nExec=/bin/prog\nComment=a comment that makes the file longer\n";
        EveryProgram programs;
        const auto inOnePass = startsAtLogin(std::string_view(text), desktopNamed("KDE"), programs).verdict;
        EXPECT_EQ(inOnePass != AtLogin::Unreadable, row.readable);
        const auto parsed = DesktopEntry::parse(text);
        EXPECT_EQ(parsed.has_value(), row.readable);
        if (parsed) {
            EXPECT_EQ(startsAtLogin(*parsed, desktopNamed("KDE"), programs).verdict, inOnePass);
        }
    }
}

// The entry is the group named exactly so, first in the file.
TEST(DesktopEntryAtLogin, OnlyTheGroupNamedDesktopEntryIsTheEntry)
{
    const struct {
        const char* header;
        bool readable;
    } rows[] = {
        {"[Desktop Entry]", true},   {"[Desktop Entry] \t\r", true}, {"[Desktop Entrx]", false},
        {"[Desktop EntryX]", false}, {"[Desktop Entry ]", false},   {"[ Desktop Entry]", false},
        {"[desktop entry]", false},  {"[Desktop Entry", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.header);
        const std::string text = std::string(row.header) + "\nType=Application\nExec=/bin/prog\n";
        EveryProgram programs;
        EXPECT_EQ(startsAtLogin(std::string_view(text), desktopNamed("KDE"), programs).verdict,
                  row.readable ? AtLogin::Starts : AtLogin::Unreadable);
        EXPECT_EQ(DesktopEntry::parse(text).has_value(), row.readable);
    }
}

// A file is read only when all of it is UTF-8 with no NUL: in a value, short or long, at the end of
// the file, in a comment, a group name, a locale or another group.
TEST(DesktopEntryAtLogin, AnEntryIsReadOnlyWhenAllOfItIsUtf8WithoutNul)
{
    using namespace std::string_literals;
    const std::string longer = "a value long enough to be read many bytes at a time ";
    const struct {
        std::string tail;  // after an entry that would start
        bool readable;
    } rows[] = {
        {"Name=caf\xc3\xa9\n", true},
        {"Name=" + longer + "\xe2\x82\xac " + longer + "\xf0\x9f\x8e\xa7\n", true},
        {"Name=\xf4\x8f\xbf\xbf" + longer + "\xed\x9f\xbf\n", true},  // U+10FFFF and U+D7FF
        {"Name[sr@latin]=\xc4\x8d\n# \xc3\xa9t\xc3\xa9\n[Desktop Action \xc3\xa9]\nName=\xc3\xa9\n", true},
        {"Name=caf\xc3\xa9", true},
        {"Name=caf\xe9\n", false},
        // right after a character that is well formed, in a run of them
        {"Name=" + longer + "\xc3\xa9\x80" + longer + "\n", false},
        {"Name=" + longer + "\xe2\x82\xac\xed\xa0\x80\n", false},
        {"Name=" + longer + "\xd0\x9f\xd0\xbe\xc3\n", false},
        {"Name=" + longer + "\xd0\x9f\xd0\xbe\xd0\xbc\xd0\xbe\xd1\x89\xd0\xbd\xd0\xb8\xd0\xba \xe3\x83\x98\n", true},
        {"Name=" + longer + "\x80" + longer + "\n", false},
        {"Name=" + longer + "\xbf\n", false},
        {"Name=\xc0\xaf" + longer + "\n", false},              // overlong '/'
        {"Name=" + longer + "\xe0\x80\xaf\n", false},          // overlong, three bytes
        {"Name=" + longer + "\xed\xa0\x80" + longer + "\n", false},  // a surrogate
        {"Name=" + longer + "\xf4\x90\x80\x80\n", false},      // past U+10FFFF
        {"Name=" + longer + "\xf8\x88\x80\x80\x80\n", false},
        {"Name=" + longer + "\xc3", false},                    // cut off at the end of the file
        {"Name=" + longer + "\xe2\x82", false},
        {"Name=" + longer + "\0"s + longer + "\n", false},
        {"Name=x\0\n"s, false},
        {"# \xff comment\n", false},
        {"# " + longer + "\0\n"s, false},
        {"[Desktop Action \xff]\nName=x\n", false},
        {"[Desktop Action x]\nName=" + longer + "\xc3\x28\n", false},
        {"Name[\xff]=x\n", false},
        {"Na\xc3\xa9me=x\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.tail));
        const std::string text = "[Desktop Entry]\nType=Application\nExec=/bin/prog\n" + row.tail;
        EveryProgram programs;
        const auto inOnePass = startsAtLogin(std::string_view(text), desktopNamed("KDE"), programs).verdict;
        EXPECT_EQ(inOnePass, row.readable ? AtLogin::Starts : AtLogin::Unreadable);
        EXPECT_EQ(DesktopEntry::parse(text).has_value(), row.readable);
    }
}

// The program of an Exec line, and none where the line is broken anywhere, also after the program.
TEST(DesktopEntryAtLogin, AnExecLineNamesItsProgramOnlyWhenItIsWholeAndWellQuoted)
{
    const struct {
        const char* exec;
        std::optional<std::string> program;
    } rows[] = {
        {"/bin/prog %U", "/bin/prog"},
        {"/bin/prog\t-x", "/bin/prog"},
        {"/bin/prog \"an argument\" --x", "/bin/prog"},
        {"\"/bin/my prog\" -x", "/bin/my prog"},
        {"/bin/my\\sprog", "/bin/my"},
        {"%%prog --x", "%prog"},
        {"/bin/prog --start \"now", std::nullopt},
        {"/bin/prog a\"b\"", std::nullopt},
        {"/bin/prog \"a\"b", std::nullopt},
        {"pro\"g\" x", std::nullopt},
        {"/bin/p%Ug", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.exec);
        const std::string text = std::string("[Desktop Entry]\nType=Application\nExec=") + row.exec + "\n";
        EveryProgram programs;
        const auto start = platform::host::startsAtLogin(std::string_view(text), desktopNamed("KDE"), programs,
                                                         platform::host::ProgramWanted::Always);
        EXPECT_EQ(start.program, row.program);
        EXPECT_EQ(start.verdict, row.program ? AtLogin::Starts : AtLogin::NoProgram);
    }
}

TEST(DesktopEntryAtLogin, OnlyAnExecutableFileIsFoundHoweverManyNamesWereLookedUpBefore)
{
    testsupport::TemporaryHome home;
    const fs::path bin = home.root() / "bin";
    testsupport::writeFile(bin / "prog", "#!/bin/sh\n");
    fs::permissions(bin / "prog", fs::perms::owner_all);
    testsupport::writeFile(bin / "plain", "not a program\n");
    fs::create_directories(bin / "folder");
    const fs::path later = home.root() / "later";
    testsupport::writeFile(later / "plain", "#!/bin/sh\n");
    fs::permissions(later / "plain", fs::perms::owner_all);

    // Enough lookups before to go past the point where the folders' names are read once.
    for (const int before : {0, 1, 31, 32, 33, 100}) {
        SCOPED_TRACE(std::to_string(before) + " lookups before");
        ExecSearchPath search(bin.string() + ":" + later.string());
        for (int i = 0; i < before; ++i)
            search.find("absent-" + std::to_string(i));
        EXPECT_EQ(search.find("prog"), (bin / "prog").string());
        EXPECT_EQ(search.find("folder"), std::nullopt);
        EXPECT_EQ(search.find("plain"), (later / "plain").string()) << "a file that is not executable was taken";
        EXPECT_EQ(search.find("absent"), std::nullopt);
    }
}

// A folder on the search path twice, once through a link (/bin and /usr/bin): names are found
// under the first of them, and past both in the folders after.
TEST(DesktopEntryAtLogin, AFolderOnThePathTwiceIsAskedOnce)
{
    testsupport::TemporaryHome home;
    const fs::path bin = home.root() / "bin", later = home.root() / "later";
    testsupport::writeFile(bin / "prog", "#!/bin/sh\n");
    fs::permissions(bin / "prog", fs::perms::owner_all);
    testsupport::writeFile(bin / "plain", "not a program\n");
    testsupport::writeFile(later / "plain", "#!/bin/sh\n");
    fs::permissions(later / "plain", fs::perms::owner_all);
    fs::create_directory_symlink(bin, home.root() / "link");
    ExecSearchPath search((home.root() / "link").string() + ":" + bin.string() + ":" + later.string());
    for (int i = 0; i < 40; ++i)
        search.find("absent-" + std::to_string(i));
    EXPECT_EQ(search.find("prog"), (home.root() / "link/prog").string());
    EXPECT_EQ(search.find("plain"), (later / "plain").string());
}

// A folder of programs as big as a desktop's /usr/bin, read once its names are wanted often enough:
// every name is found, and nothing that only begins or ends like one.
TEST(DesktopEntryAtLogin, EveryProgramOfABigFolderIsFoundAndNoPartOfAName)
{
    testsupport::TemporaryHome home;
    const fs::path bin = home.root() / "bin";
    fs::create_directories(bin);
    constexpr int kPrograms = 3000;
    for (int i = 0; i < kPrograms; ++i) {
        const fs::path program = bin / ("tool-" + std::to_string(i));
        testsupport::writeFile(program, "");
        fs::permissions(program, fs::perms::owner_all);
    }
    ExecSearchPath search(bin.string());
    for (int i = 0; i < 40; ++i)
        search.find("absent-" + std::to_string(i));
    for (int i = 0; i < kPrograms; i += 7)
        EXPECT_EQ(search.find("tool-" + std::to_string(i)), (bin / ("tool-" + std::to_string(i))).string());
    for (const char* partly : {"tool-", "ool-12", "tool-29999", "tool-12x", "tool-0-"})
        EXPECT_EQ(search.find(partly), std::nullopt) << partly;
}

// Listings kept from one query to the next, as the login-item store keeps them: every query sees the
// folders as they are then, whether a listing is used again or read afresh.
TEST(DesktopEntryAtLogin, ListingsKeptBetweenQueriesFollowEveryChangeOfTheFolders)
{
    testsupport::TemporaryHome home;
    const fs::path first = home.root() / "first", second = home.root() / "second", third = home.root() / "third";
    const auto program = [](const fs::path& path) {
        testsupport::writeFile(path, "#!/bin/sh\n");
        fs::permissions(path, fs::perms::owner_all);
    };
    program(first / "prog");
    program(second / "other");
    program(third / "elsewhere");
    const std::string both = first.string() + ":" + second.string();
    ExecFolderListings kept;
    // One query of its own: `name` first, then enough others for the folders to be listed.
    const auto query = [&kept](std::string_view name, const std::string& value, int others = 40) {
        ExecSearchPath search(value, &kept);
        const auto found = search.find(name);
        for (int i = 0; i < others; ++i)
            search.find("absent-" + std::to_string(i));
        return found;
    };
    const auto at = [](const fs::path& path) { return std::optional<std::string>(path.string()); };

    EXPECT_EQ(query("prog", both), at(first / "prog"));
    EXPECT_EQ(kept.readings(), 2u);
    // In the same second as the listing, and from the first name of a query on.
    program(first / "new");
    EXPECT_EQ(query("new", both), at(first / "new"));
    fs::remove(first / "new");
    EXPECT_EQ(query("new", both), std::nullopt);

    // A folder whose times are not safely older than its listing is read again, even unchanged.
    const auto now = fs::file_time_type::clock::now();
    for (const fs::path& folder : {first, second})
        fs::last_write_time(folder, now + std::chrono::hours(1));
    for (int turn = 0; turn < 2; ++turn) {
        const unsigned before = kept.readings();
        EXPECT_EQ(query("prog", both), at(first / "prog"));
        EXPECT_EQ(kept.readings(), before + 2) << "a listing taken in the folder's last moment was used again";
    }
    // Until both folders have settled.
    for (const fs::path& folder : {first, second})
        fs::last_write_time(folder, now - std::chrono::hours(1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (unsigned before = 0; before != kept.readings() && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        before = kept.readings();
        query("prog", both);
    }
    const unsigned settled = kept.readings();
    EXPECT_EQ(query("prog", both), at(first / "prog"));
    ASSERT_EQ(kept.readings(), settled) << "unchanged folders were listed again";

    // A listed name that lost its mode: the listing holds, the program is gone.
    fs::permissions(first / "prog", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(query("prog", both), std::nullopt);
    EXPECT_EQ(kept.readings(), settled);
    program(second / "added");
    EXPECT_EQ(query("added", both), at(second / "added"));
    fs::remove(second / "other");
    EXPECT_EQ(query("other", both), std::nullopt);
    // The folder renamed away and another in its place.
    fs::rename(first, home.root() / "first-old");
    program(first / "newcomer");
    EXPECT_EQ(query("newcomer", both), at(first / "newcomer"));
    // Another search path.
    EXPECT_EQ(query("added", first.string()), std::nullopt);
    EXPECT_EQ(query("elsewhere", third.string() + ":" + both), at(third / "elsewhere"));
    EXPECT_EQ(query("added", third.string() + ":" + both), at(second / "added"));
    // A query of a handful of names keeps nothing.
    EXPECT_EQ(kept.folders(), 3u);
    EXPECT_EQ(query("added", both, 5), at(second / "added"));
    EXPECT_EQ(kept.folders(), 0u);
}

}  // namespace
