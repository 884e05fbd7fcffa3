// The application framework and authorization stand-ins, on the simulated world.
#include <AppKit/AppKit.h>
#include <Security/Authorization.h>
#include <gtest/gtest.h>
#include <sim/World.h>

#include <functional>

namespace {

using platform::sim::World;

// The test program's main interface: whatever the running test puts here.
std::function<void(NSApplication*)> mainInterface;

// Stands in for the program's own delegate. It acts on nothing; it counts the callbacks and keeps
// the senders, so a test can tell one delivery from two and see who sent it.
struct Delegate final : NSObject, NSApplicationDelegate {
    void applicationDidFinishLaunching(NSNotification*) override { ++launched; }
    // The answer comes from a field, so a test decides it through launchWindowProgram, before any
    // window is closed.
    bool applicationShouldTerminateAfterLastWindowClosed(NSApplication*) override { return quitsWithLastWindow; }
    // Pointers are kept without ownership and compared by identity: the test expects the very
    // matrix it made, not an equal one.
    void clicked(NSObject* sender) { senders.push_back(sender); }
    void woke(NSNotification*) { ++wakes; }

    bool quitsWithLastWindow = false;
    int launched = 0;
    int wakes = 0;
    std::vector<NSObject*> senders;
};

// Plain pointers to objects whose unique_ptr went to the application through keep(). Nothing here
// may delete them.
struct Interface {
    Delegate* delegate = nullptr;
    NSWindow* window = nullptr;
    NSMatrix* matrix = nullptr;
};

// Stores a builder in mainInterface and enters NSApplicationMain, which is expected to come back
// through NSApplicationLoadMainInterface at the end of the file and run it. The callers make their
// World first.
Interface launchWindowProgram(bool quitsWithLastWindow)
{
    Interface made;
    // The lambda refers to locals of this function and stays in the global after the return, so it
    // may run only during the NSApplicationMain call below. The next launch replaces it.
    mainInterface = [&](NSApplication* application) {
        made.delegate = application->keep(std::make_unique<Delegate>());
        made.delegate->quitsWithLastWindow = quitsWithLastWindow;
        made.window = application->keep(std::make_unique<NSWindow>("Test", 200, 100));
        // One row and two columns, so a click at (0, 1) lands on "B" and makes selectedColumn() 1.
        made.matrix = application->keep(std::make_unique<NSMatrix>(made.window, 1, 2, std::vector<std::string>{"A", "B"}));
        made.matrix->setTarget(made.delegate, &Delegate::clicked);
        application->setDelegate(made.delegate);
        made.window->makeKeyAndOrderFront(nullptr);
    };
    // The call returns with the program still up, which is what lets the tests click, close
    // windows and send wakes afterwards.
    EXPECT_EQ(NSApplicationMain(0, nullptr), 0);
    return made;
}

TEST(AppKit, AClickSelectsTheCellAndSendsTheActionOnlyWhileTheMatrixIsEnabled)
{
    World world;
    const Interface ui = launchWindowProgram(false);
    EXPECT_EQ(ui.delegate->launched, 1);
    ASSERT_EQ(world.ui().matrices().size(), 1u);
    // The user's side of the same matrix: clicks go in here, while ui.matrix shows what the
    // program sees of them.
    auto* matrix = world.ui().matrices()[0];
    // -1 stands for no selection, as nothing has been clicked yet.
    EXPECT_EQ(ui.matrix->selectedColumn(), -1);

    matrix->userClick(0, 1);
    EXPECT_EQ(ui.matrix->selectedColumn(), 1);
    EXPECT_EQ(ui.delegate->senders, std::vector<NSObject*>{ui.matrix});

    // The second click aims at column 0 while column 1 is selected, so a click that got through
    // would change both the selection and the number of senders.
    ui.matrix->setEnabled(false);
    matrix->userClick(0, 0);
    EXPECT_EQ(ui.matrix->selectedColumn(), 1);
    EXPECT_EQ(ui.delegate->senders.size(), 1u);
}

TEST(AppKit, ClosingTheLastWindowEndsTheApplicationOnlyWhenTheDelegateSaysSo)
{
    // Each round has a World and a launch of its own. With true first, the second round also shows
    // that the terminated state does not carry over.
    for (const bool quits : {true, false}) {
        World world;
        launchWindowProgram(quits);
        world.ui().windows()[0]->userClose();
        EXPECT_EQ(NSApp->isTerminated(), quits);
    }
}

TEST(AppKit, WakesReachObserversAndTheSessionIsWatchedOnlyOnceSomeoneListens)
{
    World world;
    const Interface ui = launchWindowProgram(false);
    // This wake comes before anyone listens. It must be neither counted nor delivered late, which
    // is why the count at the end is 2 and not 3.
    world.workspace().wake();
    EXPECT_FALSE(world.workspace().watchingWake());
    NSWorkspace::sharedWorkspace()->notificationCenter()->addObserver(ui.delegate, &Delegate::woke,
                                                                      NSWorkspaceDidWakeNotification, nullptr);
    world.workspace().wake();
    world.workspace().wake();
    EXPECT_EQ(ui.delegate->wakes, 2);
}

TEST(AppKit, LaunchedApplicationsAreRecordsWithPathAndPid)
{
    World world;
    const pid_t pid = world.workspace().launch("/Applications/X.app");
    const NSArray<NSDictionary> records = NSWorkspace::sharedWorkspace()->launchedApplications();
    NSEnumerator<NSDictionary> each = records.objectEnumerator();
    const NSDictionary* record = each.nextObject();
    ASSERT_NE(record, nullptr);
    // Compares the text, as two NSString objects with the same path need not be the same object.
    EXPECT_TRUE(record->objectForKey<NSString>("NSApplicationPath")->isEqualToString(NSString("/Applications/X.app")));
    EXPECT_EQ(record->objectForKey<NSNumber>("NSApplicationProcessIdentifier")->intValue(), pid);
    // A null pointer ends the enumeration, so this also proves that there was just one record.
    EXPECT_EQ(each.nextObject(), nullptr);
}

TEST(Authorization, NothingRunsWithoutGrantedRightsAndThePipeEndsWhenTheToolDoes)
{
    World world;
    world.workspace().addFile("/victim");
    // The scripted tool takes three simulated seconds and has its effect, removing /victim, at
    // their end. The checks before and after the read depend on that delay.
    world.privileges().scriptTool(std::chrono::seconds(3), [&] { world.workspace().removeTree("/victim"); });
    AuthorizationRef authorization = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &authorization), 0);
    // The list leaves out the tool's own path and ends with a null pointer, as the call takes no
    // count.
    char* arguments[] = {const_cast<char*>("-rf"), const_cast<char*>("/victim"), nullptr};
    // The authorization exists but holds no rights yet. Both the error and the empty list of tools
    // matter: a refusal must come before anything is run.
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(authorization, "/bin/rm", 0, arguments, nullptr),
              errAuthorizationDenied);
    EXPECT_TRUE(world.privileges().toolsRun().empty());

    AuthorizationItem item{kAuthorizationRightExecute, 0, nullptr, 0};
    AuthorizationRights rights{1, &item};
    ASSERT_EQ(AuthorizationCopyRights(authorization, &rights, nullptr, 3, nullptr), 0);
    FILE* pipe = nullptr;
    ASSERT_EQ(AuthorizationExecuteWithPrivileges(authorization, "/bin/rm", 0, arguments, &pipe), 0);
    ASSERT_NE(pipe, nullptr);
    // Starting the tool does not wait for it, so the file is still there although the call has
    // succeeded.
    EXPECT_TRUE(world.workspace().fileExists("/victim"));
    char buffer[64];
    // Reading to the end of the pipe is the wait for the tool. The bytes themselves are of no
    // interest, hence the empty body.
    while (std::fread(buffer, 1, sizeof buffer, pipe) > 0) {
    }
    std::fclose(pipe);
    EXPECT_FALSE(world.workspace().fileExists("/victim"));
    // The clock stood at zero when the tool started, so the reading alone has moved it to the
    // tool's end.
    EXPECT_EQ(world.clock().now(), std::chrono::seconds(3));

    AuthorizationFree(authorization, kAuthorizationFlagDestroyRights);
    EXPECT_TRUE(world.privileges().lastEndDestroyedRights());
    // Both the closed pipe and the freed authorization count here; leaving out either clean-up
    // should show up as a handle still open.
    EXPECT_TRUE(world.outstandingHandles().empty());
}

TEST(Authorization, AStuckToolHoldsTheReaderForTheLimitOnly)
{
    World world;
    // No duration means that the tool never ends by itself, and there is no effect to run.
    world.privileges().scriptTool(std::nullopt, nullptr);
    AuthorizationRef authorization = nullptr;
    AuthorizationCreate(nullptr, nullptr, 0, &authorization);
    AuthorizationItem item{kAuthorizationRightExecute, 0, nullptr, 0};
    AuthorizationRights rights{1, &item};
    AuthorizationCopyRights(authorization, &rights, nullptr, 3, nullptr);
    FILE* pipe = nullptr;
    char* arguments[] = {nullptr};
    ASSERT_EQ(AuthorizationExecuteWithPrivileges(authorization, "/bin/true", 0, arguments, &pipe), 0);
    char buffer[8];
    // The read gives up with zero bytes, which looks to the reader just like a tool that has
    // ended.
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, pipe), 0u);
    std::fclose(pipe);
    EXPECT_GE(world.clock().now(), std::chrono::seconds(59));
    EXPECT_LE(world.clock().now(), std::chrono::seconds(60));
    AuthorizationFree(authorization, 8);
}

}  // namespace

// Outside the unnamed namespace, because the framework has to find this function when linking.
// Calling an empty std::function throws, so mainInterface must be filled before NSApplicationMain
// is entered.
void NSApplicationLoadMainInterface(NSApplication* application)
{
    mainInterface(application);
}
