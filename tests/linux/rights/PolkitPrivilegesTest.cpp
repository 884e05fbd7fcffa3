// Administrator rights through polkit: as root with no dialog at all, and as a user against a mocked
// authority; and the one tool that may run, through pkexec, with its output ending with it.
#include "MockPolkit.h"

#include "rights/PolkitPrivileges.h"

#include <Security/Authorization.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using linuxtest::MockPolkit;
using platform::host::PolkitPrivileges;
using platform::host::PrivilegedTool;

// The same id goes into the tool description and into the mock's allow list, so a grant in the
// mock applies to exactly what the session asks for.
constexpr const char* kAction = "com.velqor.qlx-mv26.remove-installation";
// Passed to PolkitPrivileges as the user id, where the root cases pass 0, so each test names the
// id itself instead of taking the one it runs under.
constexpr uid_t kUser = 1000;

// A folder of its own: a sealed test's pid is the same in every namespace, so it names nothing.
fs::path freshFolder()
{
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string, and
    // afterwards it holds the real folder name that is returned.
    std::string pattern = (fs::temp_directory_path() / "polkit-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("no scratch folder");
    return pattern;
}

struct Scratch {
    Scratch() : root(freshFolder())
    {
        // The folder is given a file inside a subfolder, so taking it away needs a recursive
        // removal and its survival is easy to check.
        fs::create_directories(root / "install" / "Tolvane.app");
        std::ofstream(root / "install" / "Tolvane.app" / "Tolvane") << "agent";
    }
    // This also takes away the scripts and the .args files that tests write beside the install
    // folder, and it does not mind if that folder has already gone.
    ~Scratch() { fs::remove_all(root); }
    fs::path root;
};

// The default elevator does not exist, so a test that should not go through pkexec cannot pass by
// starting one. The last entry is the helper, which the root test replaces with a script and the
// pkexec test expects as the only argument.
PrivilegedTool removal(const Scratch& scratch, const std::string& elevator = "/nonexistent/pkexec")
{
    return {"/bin/rm", {"-rf", (scratch.root / "install").string()}, kAction, elevator, "/usr/libexec/helper"};
}

// The system bus is wherever the test says; nowhere at all for the root cases.
struct SystemBus {
    // D-Bus libraries look at this variable when they open the system bus, so a SystemBus has to
    // be declared before the session is created.
    explicit SystemBus(const std::string& address) { setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }
    ~SystemBus() { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

// Collects output until a read returns 0. The deadline is set once before the loop, so the 20
// seconds cover the whole output and do not start again with each piece of up to 64 bytes.
std::string readAll(platform::backend::PrivilegedToolRun& run)
{
    std::string output;
    char buffer[64];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (const std::size_t got = run.read(buffer, sizeof buffer, deadline))
        output.append(buffer, got);
    return output;
}

}  // namespace

// Root runs the helper as pkexec would, not the tool: the helper decides how the folder may go.
TEST(PolkitPrivileges, RootGetsTheRightWithNoBusAndRunsTheHelperItselfUntilItsOutputEnds)
{
    Scratch scratch;
    // Nothing listens at this path, so a session that needed the bus could not open; the user test
    // further down uses the same address to show that.
    SystemBus nowhere("unix:path=/nonexistent/bus");
    const fs::path helper = scratch.root / "helper";
    // The script writes its argument count to its own path with .args added, here helper.args, and
    // not to its output, which therefore has to stay empty.
    std::ofstream(helper) << "#!/bin/sh\nprintf '%s\\n' \"$#\" > \"$0.args\"\nrm -rf '" << (scratch.root / "install").string()
                          << "'\n";
    // A file made by ofstream is not executable. The stream above is a temporary, closed at the
    // end of its statement, so the script is complete and no longer open for writing when it is
    // run.
    fs::permissions(helper, fs::perms::owner_all);
    PrivilegedTool tool = removal(scratch);
    // Only the helper is replaced; the elevator still names a missing file, so success also shows
    // that root does without it.
    tool.helper = helper.string();
    PolkitPrivileges privileges(tool, 0);
    ASSERT_EQ(privileges.createSession(), errAuthorizationSuccess);
    EXPECT_EQ(privileges.requestRight(kAuthorizationRightExecute, true), errAuthorizationSuccess);
    std::unique_ptr<platform::backend::PrivilegedToolRun> run;
    ASSERT_EQ(privileges.execute("/bin/rm", {"-rf", (scratch.root / "install").string()}, run), errAuthorizationSuccess);
    ASSERT_TRUE(run);
    // Reading to the end has to come first: the script keeps its output open until it exits, so
    // the folder and the noted count are checked only after its work is done.
    EXPECT_EQ(readAll(*run), "");
    EXPECT_FALSE(fs::exists(scratch.root / "install"));
    std::ifstream noted(scratch.root / "helper.args");
    // The count is 0 although execute was given two arguments: those are only compared, and the
    // helper is started without them.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(noted), std::istreambuf_iterator<char>()), "0\n");
    privileges.endSession(true);
}

TEST(PolkitPrivileges, OnlyTheOneToolWithItsOneArgumentListRuns)
{
    Scratch scratch;
    SystemBus nowhere("unix:path=/nonexistent/bus");
    const std::string folder = (scratch.root / "install").string();
    struct Case {
        const char* what;
        std::string tool;
        std::vector<std::string> arguments;
    };
    // Each row departs from the registered command in one respect. The last one would find the
    // same rm through PATH, but the spelling differs, and that is enough for a denial.
    const Case cases[] = {
        {"another tool", "/bin/sh", {"-c", "rm -rf " + folder}},
        {"another folder", "/bin/rm", {"-rf", "/"}},
        {"more arguments", "/bin/rm", {"-rf", folder, "/etc"}},
        {"the tool by another path", "rm", {"-rf", folder}},
    };
    // Each row has a new session with user id 0, so a denial cannot be left over from an earlier
    // row or come from a refused dialog.
    for (const Case& row : cases) {
        PolkitPrivileges privileges(removal(scratch), 0);
        ASSERT_EQ(privileges.createSession(), errAuthorizationSuccess);
        std::unique_ptr<platform::backend::PrivilegedToolRun> run;
        EXPECT_EQ(privileges.execute(row.tool, row.arguments, run), errAuthorizationDenied) << row.what;
        EXPECT_FALSE(run) << row.what;
    }
    // A denial alone would not show that nothing ran; the folder still being there does.
    EXPECT_TRUE(fs::exists(scratch.root / "install"));

    PolkitPrivileges privileges(removal(scratch), 0);
    ASSERT_EQ(privileges.createSession(), errAuthorizationSuccess);
    // Being root does not open every right: one other than the execute right is denied even with
    // interaction allowed.
    EXPECT_EQ(privileges.requestRight("system.privilege.taskport", true), errAuthorizationDenied);
}

TEST(PolkitPrivileges, AUserIsAskedThroughPolkitWithInteractionAndRefusalOrCancellingFails)
{
    struct Case {
        const char* what;
        MockPolkit::Kind kind;
        bool allowed;
        bool interaction;
        OSStatus expected;
    };
    // The second and third rows expect the same result and differ only in the flags the mock
    // records, which is why those are compared too.
    const Case cases[] = {
        {"granted", MockPolkit::Kind::Template, true, true, errAuthorizationSuccess},
        {"refused", MockPolkit::Kind::Template, false, true, errAuthorizationDenied},
        {"no interaction allowed", MockPolkit::Kind::Template, false, false, errAuthorizationDenied},
        {"dialog cancelled", MockPolkit::Kind::Dismissing, false, true, errAuthorizationCanceled},
    };
    for (const Case& row : cases) {
        // Everything is built anew for each row, so the mock's record holds this row's calls
        // alone. Destruction runs backwards: the session goes first, then the bus address, then
        // the mock.
        Scratch scratch;
        MockPolkit polkit(row.kind);
        ASSERT_TRUE(polkit.ready()) << row.what;
        if (row.allowed)
            polkit.allow(kAction);
        SystemBus bus(polkit.address());
        PolkitPrivileges privileges(removal(scratch), kUser);
        ASSERT_EQ(privileges.createSession(), errAuthorizationSuccess) << row.what;
        EXPECT_EQ(privileges.requestRight(kAuthorizationRightExecute, row.interaction), row.expected) << row.what;
        const auto checks = polkit.checks();
        // Exactly one check means that createSession, which ran before, asked polkit nothing and
        // that a refusal was not tried again. It is an ASSERT because the lines below index the
        // first entry.
        ASSERT_EQ(checks.size(), 1u) << row.what;
        EXPECT_EQ(checks[0].action, kAction) << row.what;
        // In polkit's CheckAuthorization, flag 1 allows a dialog; with 0 the authority has to
        // answer without asking the person.
        EXPECT_EQ(checks[0].flags, row.interaction ? 1u : 0u) << row.what;
        privileges.endSession(true);
    }
}

TEST(PolkitPrivileges, AUserWithoutABusCannotOpenASession)
{
    Scratch scratch;
    SystemBus nowhere("unix:path=/nonexistent/bus");
    PolkitPrivileges privileges(removal(scratch), kUser);
    // Only the failure is fixed here, not which error code reports it.
    EXPECT_NE(privileges.createSession(), errAuthorizationSuccess);
}

TEST(PolkitPrivileges, AUserRunsTheHelperThroughPkexecWithNothingElseAndTheOutputEndsWhenItDoes)
{
    Scratch scratch;
    // Stands in for pkexec: notes what it was given, says something, and takes its time ending.
    const fs::path elevator = scratch.root / "pkexec";
    // The arguments are noted one per line after their count. The pause between the two words
    // leaves the output open but silent for 0.3 seconds, so a reader that stopped at the first
    // piece would return "started" only.
    std::ofstream(elevator) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args\"\necho started\nsleep 0.3\n"
                               "echo ended\n";
    fs::permissions(elevator, fs::perms::owner_all);
    MockPolkit polkit(MockPolkit::Kind::Template);
    ASSERT_TRUE(polkit.ready());
    polkit.allow(kAction);
    SystemBus bus(polkit.address());
    PolkitPrivileges privileges(removal(scratch, elevator.string()), kUser);
    ASSERT_EQ(privileges.createSession(), errAuthorizationSuccess);
    ASSERT_EQ(privileges.requestRight(kAuthorizationRightExecute, true), errAuthorizationSuccess);
    std::unique_ptr<platform::backend::PrivilegedToolRun> run;
    ASSERT_EQ(privileges.execute("/bin/rm", {"-rf", (scratch.root / "install").string()}, run), errAuthorizationSuccess);
    ASSERT_TRUE(run);
    EXPECT_EQ(readAll(*run), "started\nended\n");
    std::ifstream noted(scratch.root / "pkexec.args");
    const std::string args{std::istreambuf_iterator<char>(noted), std::istreambuf_iterator<char>()};
    // One argument, the helper's path: neither rm nor the folder is handed to pkexec. The helper
    // itself need not exist, as the script only notes its name.
    EXPECT_EQ(args, "1\n/usr/libexec/helper\n");
    privileges.endSession(true);
}

TEST(PolkitPrivileges, AnElevatorThatCannotStartIsAToolFailure)
{
    Scratch scratch;
    MockPolkit polkit(MockPolkit::Kind::Template);
    ASSERT_TRUE(polkit.ready());
    polkit.allow(kAction);
    SystemBus bus(polkit.address());
    // The action is allowed but the elevator is the missing default, so the failure below comes
    // from starting it and not from a denial.
    PolkitPrivileges privileges(removal(scratch), kUser);
    ASSERT_EQ(privileges.createSession(), errAuthorizationSuccess);
    std::unique_ptr<platform::backend::PrivilegedToolRun> run;
    EXPECT_EQ(privileges.execute("/bin/rm", {"-rf", (scratch.root / "install").string()}, run),
              errAuthorizationToolExecuteFailure);
    // The tool must not be run directly as a fallback when the elevator fails.
    EXPECT_TRUE(fs::exists(scratch.root / "install"));
}
