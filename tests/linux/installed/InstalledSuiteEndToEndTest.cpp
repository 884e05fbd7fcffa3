// The installed utility and uninstaller, end to end, in a throw-away install root with a display of
// its own (in-install-root.sh), an emulated QLX-MV26, a private system bus with a mock logind and a
// temporary home. The window is only photographed and clicked from outside, as its owner would.
#include "EmulatedUsb.h"
#include "installed/RadioCells.h"
#include "support/ChildProcess.h"
#include "support/CommandOutput.h"
#include "support/PrivateSystemBus.h"
#include "support/ScreenWindow.h"
#include "support/TemporaryHome.h"
#include "support/DrcWireBytes.h"
#include "support/LoginItemsStarting.h"
#include "support/Within.h"

#include <InstallPaths.h>
#include "autostart/XdgAutostartLoginItems.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <thread>

namespace testsupport {

void PrintTo(const CellLook& look, std::ostream* out)
{
    *out << (look.enabled ? "enabled" : "greyed") << (look.selected ? " selected" : " unselected");
}

}  // namespace testsupport

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using emulation::DeviceId;
using emulation::EmulatedUsb;
using testsupport::loginItemsStarting;
using testsupport::within;
using testsupport::CellLook;
using testsupport::ChildProcess;
using testsupport::PrivateSystemBus;
using testsupport::RadioCell;
using testsupport::ScreenWindow;
using testsupport::TemporaryHome;

const std::string kUtility = std::string(UTILITYAPP) + "/QLX-MV26Utility";
const std::string kAgent = std::string(STARTUPAPP) + "/Tolvane";
const std::string kUninstaller = std::string(INSTALLDIR) + "/QLX-MV26Uninstaller.app/QLX-MV26Uninstaller";
const std::string kUtilityTitle = "VELQOR QLX-MV26 Utility";
const std::string kUninstallerTitle = "VELQOR QLX-MV26 Utility Uninstaller";

constexpr auto kDrcWrite = testsupport::kDrcWriteSetup;
constexpr auto kDrcRead = testsupport::kDrcReadSetup;

constexpr CellLook kOn{true, true};
constexpr CellLook kOff{true, false};
constexpr CellLook kGreyedOn{false, true};
constexpr CellLook kGreyedOff{false, false};

// What the device was sent by the programs, in order: "write 0", "write 1", "read"; anything else
// is written out as it came so that it fails the comparison.
std::vector<std::string> sent(const EmulatedUsb& usb, DeviceId device)
{
    std::vector<std::string> requests;
    for (const auto& request : usb.requests(device)) {
        if (request.fromAudioDriver)
            continue;
        if (request.setup == kDrcWrite && request.data.size() == 1 && request.data[0] <= 1)
            requests.push_back("write " + std::to_string(request.data[0]));
        else if (request.setup == kDrcRead)
            requests.push_back("read");
        else
            requests.push_back("unexpected request");
    }
    return requests;
}

std::vector<std::string> sentOnceThereAre(const EmulatedUsb& usb, DeviceId device, std::size_t count)
{
    within(10s, [&] { return sent(usb, device).size() >= count; });
    return sent(usb, device);
}

std::vector<std::string> after(std::vector<std::string> requests, std::size_t skipped)
{
    requests.erase(requests.begin(), requests.begin() + static_cast<long>(std::min(skipped, requests.size())));
    return requests;
}

std::vector<CellLook> looks(const ScreenWindow& window, const std::vector<RadioCell>& cells)
{
    std::vector<CellLook> seen;
    if (const auto picture = window.photograph())
        for (const RadioCell& cell : cells)
            seen.push_back(testsupport::lookOf(*picture, cell));
    return seen;
}

// The window repaints in its own time.
std::vector<CellLook> looksOnceThey(const ScreenWindow& window, const std::vector<RadioCell>& cells,
                                    const std::vector<CellLook>& expected)
{
    std::vector<CellLook> seen;
    within(15s, [&] { return (seen = looks(window, cells)) == expected; });
    return seen;
}

// The running programs whose executable is `executable`, read from /proc; still them once the
// uninstaller has deleted the file under them.
std::vector<pid_t> processesRunning(const std::string& executable)
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::error_code error;
        const std::string running = fs::read_symlink(entry.path() / "exe", error).string();
        if (!error && (running == executable || running == executable + " (deleted)"))
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// The agent is started detached, nobody's child; whatever happens, it does not outlive the test.
struct AgentReaper {
    ~AgentReaper()
    {
        for (const pid_t pid : processesRunning(kAgent))
            ::kill(pid, SIGKILL);
    }
};

bool endedCleanly(int status)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The utility ends on SIGTERM through its loop; one that comes before the loop runs still kills it.
bool endedOnSigterm(int status)
{
    return endedCleanly(status) || (status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

// Qt's runtime folder, in the temporary home too.
void useRuntimeFolderIn(const TemporaryHome& home)
{
    const fs::path runtime = home.root() / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// Each program answers --help and --version and refuses what it does not know with nothing else
// done: no display is needed for it, and the uninstaller (root here, so no dialog stands between an
// argument and the removal) leaves the install folder, the login item and the running programs be.
TEST(InstalledSuiteEndToEnd, EachProgramAnswersHelpAndVersionAndRefusesAnUnknownArgumentDoingNothing)
{
    ASSERT_TRUE(fs::is_regular_file(kUninstaller)) << "run through in-install-root.sh";
    TemporaryHome home;
    useRuntimeFolderIn(home);
    EmulatedUsb usb;
    platform::host::XdgAutostartLoginItems items;
    ASSERT_TRUE(items.insertLast(STARTUPAPP));
    ChildProcess agent({kAgent});
    ASSERT_TRUE(within(10s, [&] { return processesRunning(kAgent).size() == 1; }));
    const std::vector<std::string> withoutDisplay{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                                  "-u", "QT_QPA_PLATFORM"};
    const struct {
        std::string program;
        std::string name;
    } programs[] = {{kUtility, "QLX-MV26Utility"},
                    {kAgent, "Tolvane"},
                    {kUninstaller, "QLX-MV26Uninstaller"},
                    {QLX_CHECK_EXECUTABLE, "qlx-mv26-check"}};
    const struct {
        std::string argument;
        int status;
    } lines[] = {{"--help", 0}, {"--version", 0}, {"--uninstall", 64}, {"now", 64}};
    for (const auto& program : programs) {
        for (const auto& line : lines) {
            SCOPED_TRACE(program.name + " " + line.argument);
            std::vector<std::string> argv = withoutDisplay;
            argv.push_back(program.program);
            argv.push_back(line.argument);
            const auto result = testsupport::commandResult(argv);
            ASSERT_TRUE(result) << "did not end by itself";
            EXPECT_EQ(result->exitStatus, line.status) << result->output;
            if (line.argument == "--help")
                EXPECT_EQ(result->output.rfind("usage: " + program.name + " ", 0), 0u) << result->output;
            else if (line.argument == "--version")
                EXPECT_EQ(result->output, program.name + " " QLX_MV26_VERSION "\n");
            else
                EXPECT_TRUE(result->output.empty()) << "the usage goes to standard error: " << result->output;
            EXPECT_TRUE(fs::exists(INSTALLDIR));
            EXPECT_EQ(loginItemsStarting(kAgent).size(), 1u);
            EXPECT_EQ(processesRunning(kAgent), std::vector<pid_t>{agent.pid()});
        }
    }
    EXPECT_TRUE(endedOnSigterm(agent.stop()));
}

// Qt's own options reach Qt: without DISPLAY, -display names the screen the window opens on.
TEST(InstalledSuiteEndToEnd, TheWindowProgramsTakeQtsOwnOptions)
{
    ASSERT_TRUE(fs::is_regular_file(kUtility)) << "run through in-install-root.sh";
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display) << "run through in-install-root.sh";
    TemporaryHome home;
    useRuntimeFolderIn(home);
    EmulatedUsb usb;
    ChildProcess utility({"/usr/bin/env", "-u", "DISPLAY", "QT_QPA_PLATFORM=", kUtility, "-display", display,
                          "-platform", "xcb"});
    EXPECT_TRUE(ScreenWindow::find(kUtilityTitle)) << "the utility's window never appeared on " << display;
    EXPECT_TRUE(endedOnSigterm(utility.stop()));
}

// The names of the processes this test's PID namespace holds that are called one of `names`.
std::vector<std::string> processesCalled(const std::vector<std::string>& names)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& each : fs::directory_iterator("/proc", error)) {
        std::string comm = testsupport::readFile(each.path() / "comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (std::find(names.begin(), names.end(), comm) != names.end())
            found.push_back(comm + " (pid " + each.path().filename().string() + ")");
    }
    return found;
}

// Without a session bus, Qt's D-Bus library would launch one of its own while the window comes up,
// a dbus-launch and a dbus-daemon that outlive the utility.
TEST(InstalledSuiteEndToEnd, WithoutASessionBusTheUtilityStartsNoBusDaemon)
{
    ASSERT_TRUE(fs::is_regular_file(kUtility)) << "run through in-install-root.sh";
    TemporaryHome home;
    useRuntimeFolderIn(home);
    EmulatedUsb usb;
    ChildProcess utility({"/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS", kUtility});
    ASSERT_TRUE(ScreenWindow::find(kUtilityTitle)) << "the utility's window never appeared";
    EXPECT_EQ(processesCalled({"dbus-launch", "dbus-daemon"}), std::vector<std::string>{});
    EXPECT_TRUE(endedOnSigterm(utility.stop()));
}

// The kernel binds no driver again for a program that has ended: a SIGTERM that comes while a
// failed re-bind waits for its retry ends the utility only once the audio driver is back.
TEST(InstalledSuiteEndToEnd, TheUtilityEndedWhileAFailedRebindWaitsLeavesTheAudioDriverBound)
{
    ASSERT_TRUE(fs::is_regular_file(kUtility)) << "run through in-install-root.sh";
    TemporaryHome home;
    useRuntimeFolderIn(home);
    EmulatedUsb usb;
    const DeviceId device = usb.plug({.heldByAudioDriver = true, .masterLoudness = false});
    // Retried after 100, 250 and 500 ms: the signal comes well before the driver would be back.
    usb.failRebinds(device, 3);
    ChildProcess utility({kUtility});
    ASSERT_TRUE(within(15s, [&] { return usb.rebindAttempts(device) >= 1; }))
        << "the utility never took the audio driver aside";
    ASSERT_EQ(::kill(utility.pid(), SIGTERM), 0);
    EXPECT_TRUE(endedOnSigterm(utility.join(10s)));
    EXPECT_EQ(usb.rebindAttempts(device), 4);
    EXPECT_TRUE(usb.driverBound(device)) << "SIGTERM left the audio driver unbound";
}

TEST(InstalledSuiteEndToEnd, PlugClickAndUninstall)
{
    ASSERT_TRUE(fs::is_regular_file(kUtility) && fs::is_regular_file(kAgent) && fs::is_regular_file(kUninstaller))
        << "run through in-install-root.sh";
    TemporaryHome home;
    useRuntimeFolderIn(home);
    EmulatedUsb usb;
    PrivateSystemBus bus;
    bus.startLogind();
    // After the bus and the device it talks to, so that it is gone before them.
    AgentReaper reaper;

    ChildProcess utility({kUtility});
    const auto window = ScreenWindow::find(kUtilityTitle);
    ASSERT_TRUE(window) << "the utility's window never appeared";

    // The road of one event: the device arrives, gets the setting and is read back; the cells show it.
    const DeviceId first = usb.plug();
    EXPECT_EQ(sentOnceThereAre(usb, first, 2), (std::vector<std::string>{"write 1", "read"}));
    std::vector<RadioCell> cells;
    ASSERT_TRUE(within(5s, [&] {
        const auto picture = window->photograph();
        cells = picture ? testsupport::findRadioCells(*picture) : cells;
        return cells.size() == 2 && looks(*window, cells) == std::vector<CellLook>{kOff, kOn};
    })) << "no two enabled radio cells with column 1 selected; found " << cells.size();

    // One of two devices leaves: the cells are greyed out, and a click on them does nothing.
    const DeviceId second = usb.plug();
    EXPECT_EQ(sentOnceThereAre(usb, second, 2), (std::vector<std::string>{"write 1", "read"}));
    usb.unplug(second);
    EXPECT_EQ(looksOnceThey(*window, cells, {kGreyedOff, kGreyedOn}), (std::vector<CellLook>{kGreyedOff, kGreyedOn}));
    ASSERT_TRUE(window->click(cells[0].x, cells[0].y));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(looks(*window, cells), (std::vector<CellLook>{kGreyedOff, kGreyedOn}));
    EXPECT_TRUE(loginItemsStarting(kAgent).empty());
    EXPECT_TRUE(processesRunning(kAgent).empty());

    // The next arrival enables them again, and still gets 1: the click changed nothing.
    const DeviceId third = usb.plug();
    EXPECT_EQ(sentOnceThereAre(usb, third, 2), (std::vector<std::string>{"write 1", "read"}));
    EXPECT_EQ(looksOnceThey(*window, cells, {kOff, kOn}), (std::vector<CellLook>{kOff, kOn}));
    EXPECT_EQ(sent(usb, first).size(), 2U);

    // A click on column 0: Tolvane becomes a login item and starts, and every device gets 0, from the
    // utility (read back after) and from the agent as it starts.
    ASSERT_TRUE(window->click(cells[0].x, cells[0].y));
    EXPECT_TRUE(within(10s, [&] { return loginItemsStarting(kAgent).size() == 1; }))
        << "no autostart entry for " << kAgent << " in " << home.autostart();
    EXPECT_TRUE(within(10s, [&] { return processesRunning(kAgent).size() == 1; })) << "Tolvane is not running";
    for (const DeviceId device : {first, third}) {
        auto requests = after(sentOnceThereAre(usb, device, 5), 2);
        // front() of an empty list is a null read: a run that lost its programs must fail, not crash.
        EXPECT_TRUE(!requests.empty() && requests.front() != "read")
            << device << ": expected a write 0 first after the first two requests";
        std::sort(requests.begin(), requests.end());
        EXPECT_EQ(requests, (std::vector<std::string>{"read", "write 0", "write 0"})) << device;
    }
    EXPECT_EQ(looksOnceThey(*window, cells, {kOn, kOff}), (std::vector<CellLook>{kOn, kOff}));
    const auto agents = processesRunning(kAgent);

    // Both programs on one bus now, each hearing it on its own: a plug-in is written by both, an
    // unplug greys the cells, and the next plug-in enables them again.
    for (int round = 0; round < 2; ++round) {
        const DeviceId arriving = usb.plug();
        auto requests = sentOnceThereAre(usb, arriving, 3);
        std::sort(requests.begin(), requests.end());
        EXPECT_EQ(requests, (std::vector<std::string>{"read", "write 0", "write 0"})) << "round " << round;
        EXPECT_EQ(looksOnceThey(*window, cells, {kOn, kOff}), (std::vector<CellLook>{kOn, kOff})) << round;
        usb.unplug(arriving);
        EXPECT_EQ(looksOnceThey(*window, cells, {kGreyedOn, kGreyedOff}), (std::vector<CellLook>{kGreyedOn, kGreyedOff}))
            << "round " << round << ": the utility no longer hears the bus";
    }

    // The uninstaller ends both programs, takes the login item and the install folder away, and says so.
    ChildProcess uninstaller({kUninstaller});
    const auto alert = ScreenWindow::find(kUninstallerTitle, 20s);
    ASSERT_TRUE(alert) << "the uninstaller showed no alert";
    const int utilityStatus = utility.join(10s);
    EXPECT_TRUE(endedOnSigterm(utilityStatus)) << "the utility did not end on SIGTERM: " << utilityStatus;
    for (const pid_t agent : agents)
        EXPECT_TRUE(testsupport::waitForExit(agent, 10s)) << "Tolvane is still running";
    EXPECT_TRUE(loginItemsStarting(kAgent).empty());
    EXPECT_FALSE(fs::exists(INSTALLDIR));
    EXPECT_TRUE(alert->shown());

    ASSERT_TRUE(alert->pressKey("Return"));
    EXPECT_TRUE(endedCleanly(uninstaller.join(10s))) << "the uninstaller did not end after its alert";
    EXPECT_TRUE(usb.released(first) && usb.released(third));
}

}  // namespace
