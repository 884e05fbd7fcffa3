// How the uninstaller ends for each answer of the administrator dialog and each way the removal goes.
#include "InstalledSuite.h"

#include <Security/Authorization.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <tuple>
#include <vector>

namespace {

using platform::sim::SimPrivileges;
using platform::sim::World;
using namespace uninstallertest;
using namespace std::chrono_literals;
using Dialog = SimPrivileges::Dialog;

const char* const kSucceeded = "アンインストールが完了しました";
const char* const kFailed = "アンインストールに失敗しました。";
constexpr OSStatus kAuthorizationInternal = -60008;

// The defaults describe a removal that succeeds with one dialog and one alert. A row states only
// where it departs from that, so changing a default changes every row that does not set the field.
struct OutcomeRow {
    const char* situation;
    // the world
    OSStatus createStatus = 0;
    Dialog dialog = Dialog::Granted;
    bool folderAtStart = true;
    std::optional<std::chrono::seconds> toolTakes = 0s;  // nullopt: never ends
    bool toolRemovesFolder = true;
    OSStatus executeStatus = 0;
    // what comes of it
    int dialogs = 1;
    bool toolStarted = true;
    const char* message = kSucceeded;  // null: no alert
    bool folderRemains = false;
    bool freed = true;
};

std::vector<OutcomeRow> outcomeRows()
{
    std::vector<OutcomeRow> rows(9);
    rows[0].situation = "rm removes the folder at once";

    rows[1].situation = "rm takes 3 s to remove the folder";
    rows[1].toolTakes = 3s;

    rows[2].situation = "rm leaves the folder";
    rows[2].toolRemovesFolder = false;
    rows[2].message = kFailed;
    rows[2].folderRemains = true;

    rows[3].situation = "rm never ends";
    // The removal is scripted for the end of the tool, so a tool that never ends leaves the folder
    // although toolRemovesFolder is still true. It did start, so toolStarted keeps its default.
    rows[3].toolTakes = std::nullopt;
    rows[3].message = kFailed;
    rows[3].folderRemains = true;

    rows[4].situation = "rm cannot be started";
    // The failure comes only at the execute call, after the dialog was shown and granted. That is
    // why dialogs stays 1 while no tool counts as run.
    rows[4].executeStatus = errAuthorizationToolExecuteFailure;
    rows[4].toolStarted = false;
    rows[4].message = kFailed;
    rows[4].folderRemains = true;

    rows[5].situation = "folder absent from the start";
    // An absent folder counts as success: nothing is started, yet kSucceeded is still expected.
    // The dialog is shown all the same, because the rights are asked for before the folder is
    // looked at.
    rows[5].folderAtStart = false;
    rows[5].toolStarted = false;

    rows[6].situation = "dialog cancelled";
    rows[6].dialog = Dialog::Cancelled;
    rows[6].toolStarted = false;
    // A cancelled dialog ends without an alert, but the session made before it must still be
    // freed, so freed keeps its default of true.
    rows[6].message = nullptr;
    rows[6].folderRemains = true;

    rows[7].situation = "rights refused";
    rows[7].dialog = Dialog::Refused;
    rows[7].toolStarted = false;
    rows[7].message = nullptr;
    rows[7].folderRemains = true;

    rows[8].situation = "no authorization to be had";
    rows[8].createStatus = kAuthorizationInternal;
    rows[8].dialogs = 0;
    rows[8].toolStarted = false;
    rows[8].message = nullptr;
    rows[8].folderRemains = true;
    // With no session created there is nothing to free, so both the count of ended sessions and
    // the destroyed-rights flag must stay at zero and false.
    rows[8].freed = false;
    return rows;
}

using Alert = std::tuple<std::string, std::string, std::vector<std::string>>;

TEST(UninstallOutcome, EachAnswerAndEachRemovalEndsInItsAlertOrNoneAndTheUninstallerAlwaysQuits)
{
    for (const OutcomeRow& row : outcomeRows()) {
        World world;
        installSuite(world);
        // The suite is installed in full before the folder is taken away, so both applications
        // still run and the login item still exists for the checks on signals and login items
        // below.
        if (!row.folderAtStart)
            removeInstallFolder(world);
        world.privileges().failSessions(row.createStatus);
        world.privileges().answerDialog(row.dialog);
        world.privileges().failExecution(row.executeStatus);
        // The row's flag is copied into the closure, while world is held by reference and has to
        // live until runUninstaller has returned.
        world.privileges().scriptTool(row.toolTakes, [&world, removes = row.toolRemovesFolder] {
            if (removes)
                removeInstallFolder(world);
        });

        EXPECT_EQ(runUninstaller(), 0) << row.situation;

        EXPECT_TRUE(NSApp->isTerminated()) << row.situation;
        // Stopping and the login item come before any question, so they stand whatever follows.
        EXPECT_EQ(world.process().signals().size(), 2u) << row.situation;
        EXPECT_TRUE(world.loginItems().paths().empty()) << row.situation;

        EXPECT_EQ(world.privileges().dialogsShown(), row.dialogs) << row.situation;
        EXPECT_EQ(world.privileges().toolsRun().size(), row.toolStarted ? 1u : 0u) << row.situation;
        // Whole lists are compared, so a second alert, a changed title or an extra button fails as
        // surely as a wrong message. A null message leaves the list empty and so demands that no
        // alert appears.
        std::vector<Alert> expectedAlerts;
        if (row.message)
            expectedAlerts.emplace_back("VELQOR QLX-MV26 Utility Uninstaller", row.message,
                                        std::vector<std::string>{"OK"});
        std::vector<Alert> alerts;
        for (const auto& alert : world.ui().alerts())
            alerts.emplace_back(alert.title, alert.message, alert.buttons);
        EXPECT_EQ(alerts, expectedAlerts) << row.situation;
        EXPECT_EQ(world.workspace().fileExists(INSTALLDIR), row.folderRemains) << row.situation;

        EXPECT_EQ(world.privileges().sessionsEnded(), row.freed ? 1 : 0) << row.situation;
        EXPECT_EQ(world.privileges().lastEndDestroyedRights(), row.freed) << row.situation;
        EXPECT_TRUE(world.outstandingHandles().empty()) << row.situation;
        // A stuck rm holds the uninstaller for the pipe's limit and the settle time, no longer.
        EXPECT_LE(world.clock().now(), 61s) << row.situation;
    }
}

}  // namespace
