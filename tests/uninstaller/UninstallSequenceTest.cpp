// What the uninstaller stops and removes, and in which order, on the simulated world.
#include "InstalledSuite.h"
#include "QLX_MV26UninstallerAppDelegate.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

using platform::sim::World;
using namespace uninstallertest;

const std::string kUtility = UTILITYAPP;
const std::string kAgent = STARTUPAPP;
const std::string kInstallDir = INSTALLDIR;

// The calls that make up the sequence, with what they were given and gave back. The login-item
// removal is named only: which entry went is checked against the list itself.
std::vector<std::string> sequenceOf(const platform::CallLog& log)
{
    // This set is a filter: a call whose name is not in it does not show up in the sequence, so a
    // new kind of step in the uninstaller has to be added here before the expected list can check
    // it.
    const std::set<std::string> steps{"kill",
                                      "LSSharedFileListItemRemove",
                                      "AuthorizationCreate",
                                      "AuthorizationCopyRights",
                                      "fileExistsAtPath:",
                                      "AuthorizationExecuteWithPrivileges",
                                      "sleep",
                                      "NSRunAlertPanel",
                                      "AuthorizationFree",
                                      "terminate:"};
    std::vector<std::string> seen;
    for (const auto& call : log.calls()) {
        if (!steps.count(call.name))
            continue;
        // Name, subject and detail are joined by single spaces even when a part is empty. A sleep
        // without a subject therefore reads "sleep  1" with two spaces, and "terminate:  " ends in
        // two.
        seen.push_back(call.name == "LSSharedFileListItemRemove" ? call.name
                                                                 : call.name + " " + call.subject + " " + call.detail);
    }
    return seen;
}

TEST(UninstallSequence, StopsBothAndDropsTheLoginItemBeforeAskingForRightsThenRemovesReportsAndQuits)
{
    World world;
    const InstalledSuite suite = installSuite(world);
    // An application that is not part of the suite runs as well. If it were signalled, a third
    // kill line would break the expected sequence.
    world.workspace().launch("/Applications/Other.app");
    world.privileges().scriptTool(std::chrono::seconds(0), [&] { removeInstallFolder(world); });

    EXPECT_EQ(runUninstaller(), 0);

    // The folder is looked at twice: YES before rm starts, then NO after a sleep of one second
    // that follows the execute call. The alert comes before the session is freed, and terminating
    // is last.
    const std::vector<std::string> expected{
        "kill pid " + std::to_string(suite.utility) + " signal 15",
        "kill pid " + std::to_string(suite.agent) + " signal 15",
        "LSSharedFileListItemRemove",
        "AuthorizationCreate flags 0 0",
        "AuthorizationCopyRights flags 3 system.privilege.admin -> 0",
        "fileExistsAtPath: " + kInstallDir + " YES",
        "AuthorizationExecuteWithPrivileges flags 0 /bin/rm -rf " + kInstallDir + " with pipe -> 0",
        "sleep  1",
        "fileExistsAtPath: " + kInstallDir + " NO",
        "NSRunAlertPanel VELQOR QLX-MV26 Utility Uninstaller アンインストールが完了しました",
        "AuthorizationFree flags 8 ",
        "terminate:  ",
    };
    EXPECT_EQ(sequenceOf(world.log()), expected);
    ASSERT_EQ(world.privileges().toolsRun().size(), 1u);
    EXPECT_EQ(world.privileges().toolsRun()[0].tool, "/bin/rm");
    // The logged line joins the arguments with spaces and cannot show where one ends. This check
    // does: the folder goes to rm as a single argument, so spaces in its path do not split it.
    EXPECT_EQ(world.privileges().toolsRun()[0].arguments, (std::vector<std::string>{"-rf", kInstallDir}));
    EXPECT_TRUE(world.privileges().lastEndDestroyedRights());
    EXPECT_TRUE(NSApp->isTerminated());
    EXPECT_TRUE(world.outstandingHandles().empty());
}

// The process ids are known only once the world has launched the paths, so signalled holds
// positions in running instead.
struct SignalRow {
    const char* situation;
    std::vector<std::string> running;  // "" runs without a known path
    std::vector<std::size_t> signalled;
};

TEST(UninstallSequence, SignalsExactlyTheRecordsWhoseWholePathIsTheUtilityOrTheAgent)
{
    const std::string folder = "/Applications/VELQOR QLX-MV26 Utility/";
    // Signals are expected in launch order, not utility first: agent, utility, agent gives
    // positions 0, 1, 2. The near misses change or drop the last character, move the folder, alter
    // the letter case or extend the path, and none of them may be signalled. An entry without a
    // path is skipped and does not end the search, so the last row gives 0 and 2.
    const std::vector<SignalRow> rows{
        {"the utility and the agent", {kUtility, kAgent}, {0, 1}},
        {"two agents and a utility between them", {kAgent, kUtility, kAgent}, {0, 1, 2}},
        {"one character off", {folder + "QLX-MV26Utility.apq", folder + "Tolvane.ap"}, {}},
        {"another folder", {"/opt/VELQOR QLX-MV26 Utility/QLX-MV26Utility.app", "/Applications/Tolvane.app"}, {}},
        {"other letter case", {folder + "qlx-mv26utility.app", "/applications/VELQOR QLX-MV26 Utility/Tolvane.app"}, {}},
        {"inside a bundle or with a trailing slash", {kAgent + "/Contents/MacOS/Tolvane", kUtility + "/"}, {}},
        {"no path, between two that match", {kUtility, "", kAgent}, {0, 2}},
    };
    for (const SignalRow& row : rows) {
        // Only processes are set up here, no folder and no login item, because the signals do not
        // depend on either.
        World world;
        std::vector<pid_t> pids;
        for (const std::string& path : row.running)
            pids.push_back(world.workspace().launch(path));

        runUninstaller();

        std::vector<std::pair<pid_t, int>> expected;
        for (const std::size_t index : row.signalled)
            expected.emplace_back(pids[index], 15);
        std::vector<std::pair<pid_t, int>> sent;
        for (const auto& signal : world.process().signals())
            sent.emplace_back(signal.pid, signal.signal);
        // Both lists keep their order, so this checks who was signalled, with which signal, how
        // often and in which order.
        EXPECT_EQ(sent, expected) << row.situation;
    }
}

struct LoginItemRow {
    const char* situation;
    std::vector<std::string> before;
    std::vector<std::string> after;
};

TEST(UninstallSequence, RemovesOnlyTheFirstLoginItemThatLeadsIntoTheAgentBundle)
{
    const std::string lowerCase = "/Applications/VELQOR QLX-MV26 Utility/tolvane.app";
    // Login items are matched more loosely than processes: an entry for a path inside the agent
    // bundle counts too. In the second row that entry comes before the agent's own, so it is the
    // one removed and the agent's own stays. Only one entry goes per run, and letter case still
    // matters, so the last list is left as it was.
    const std::vector<LoginItemRow> rows{
        {"two entries for the agent", {kAgent, kAgent}, {kAgent}},
        {"an entry inside the bundle comes first",
         {"/Applications/Other.app", kAgent + "/Contents/MacOS/Tolvane", kAgent},
         {"/Applications/Other.app", kAgent}},
        {"only an entry in another letter case", {lowerCase}, {lowerCase}},
    };
    for (const LoginItemRow& row : rows) {
        World world;
        for (const std::string& path : row.before)
            world.loginItems().add(path);

        runUninstaller();

        EXPECT_EQ(world.loginItems().paths(), row.after) << row.situation;
    }
}

TEST(UninstallSequence, TheMainInterfaceMakesTheDelegateAndAWindowThatIsNeverShown)
{
    World world;
    installSuite(world);
    runUninstaller();

    auto* delegate = dynamic_cast<QLX_MV26UninstallerAppDelegate*>(NSApp->delegate());
    // The cast gives null for a delegate of another class as well as for none, so this has to hold
    // before the window is asked for.
    ASSERT_NE(delegate, nullptr);
    EXPECT_NE(delegate->window(), nullptr);
    ASSERT_EQ(world.ui().windows().size(), 1u);
    EXPECT_FALSE(world.ui().windows()[0]->isVisible());
}

}  // namespace

// As root a removal needs no dialog: an argument it does not know must not be taken for a go-ahead.
TEST(UninstallSequence, OnHelpVersionOrAnArgumentItDoesNotKnowItStopsNothingAndRemovesNothing)
{
    const std::vector<std::vector<const char*>> lines{
        {"QLX-MV26Uninstaller", "--help"},
        {"QLX-MV26Uninstaller", "--version"},
        {"QLX-MV26Uninstaller", "--yes"},
        {"QLX-MV26Uninstaller", "-platform", "offscreen", "--force"},
    };
    // The row is copied so that data() gives a const char**, the form in which AppKit declares
    // argv; a const row would give pointers that are const themselves.
    for (std::vector<const char*> line : lines) {
        SCOPED_TRACE(line.back());
        World world;
        installSuite(world);
        // The option under test is the last argument of each line. In the fourth row "-platform
        // offscreen" only comes before it, and "--force" decides the result.
        const bool answered = std::string(line.back()) == "--help" || std::string(line.back()) == "--version";
        EXPECT_EQ(NSApplicationMain(static_cast<int>(line.size()), line.data()), answered ? 0 : 64);
        // The message after << is evaluated only when the check fails, and then the log has at
        // least one call, so front() is not reached on an empty list. The check also relies on
        // installSuite leaving nothing in the log.
        EXPECT_TRUE(world.log().calls().empty()) << world.log().calls().front().name;
        EXPECT_TRUE(world.workspace().fileExists(kInstallDir));
        EXPECT_EQ(world.workspace().launchedApplications().size(), 2u);
        EXPECT_EQ(world.loginItems().paths(), std::vector<std::string>{kAgent});
    }
}
