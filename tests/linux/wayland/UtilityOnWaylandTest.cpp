// The installed utility on a Wayland session: Qt's own Wayland platform, under Debian's weston.
// weston's headless backend has no seat to click with, so weston runs on its X11 backend inside the
// test's private Xvfb (in-install-root.sh): just as headless, and a pointer moved on that display is
// weston's own seat pointer, which weston hands to the utility's Wayland surface. weston's kiosk
// shell shows the window alone on its output, so a photograph of the output is the window's.
// weston's protocol log tells the application id the window gave.
#include "EmulatedUsb.h"
#include "installed/RadioCells.h"
#include "support/ChildProcess.h"
#include "support/CommandOutput.h"
#include "support/DrcWireBytes.h"
#include "support/ScreenWindow.h"
#include "support/TemporaryHome.h"
#include "support/LoginItemsStarting.h"
#include "support/Within.h"

#include <InstallPaths.h>
#include "autostart/XdgAutostartLoginItems.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::loginItemsStarting;
using testsupport::within;
using testsupport::CellLook;
using testsupport::ChildProcess;
using testsupport::Picture;
using testsupport::RadioCell;
using testsupport::TemporaryHome;

const std::string kUtility = std::string(UTILITYAPP) + "/QLX-MV26Utility";
const std::string kAgent = std::string(STARTUPAPP) + "/Tolvane";
constexpr int kOutputWidth = 640;
constexpr int kOutputHeight = 360;

constexpr CellLook kOn{true, true};
constexpr CellLook kOff{true, false};

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// weston's output window sits at the display's origin.
std::optional<Picture> photographOutput()
{
    const auto bytes = testsupport::commandOutput({"import", "-window", "root", "-crop",
                                                   std::to_string(kOutputWidth) + "x" + std::to_string(kOutputHeight) + "+0+0",
                                                   "-depth", "8", "ppm:-"});
    return bytes ? testsupport::readPpm(*bytes) : std::nullopt;
}

bool clickOnOutput(int x, int y)
{
    return testsupport::commandOutput(
               {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"})
        .has_value();
}

std::vector<CellLook> looks(const std::vector<RadioCell>& cells)
{
    std::vector<CellLook> seen;
    if (const auto picture = photographOutput())
        for (const RadioCell& cell : cells)
            seen.push_back(testsupport::lookOf(*picture, cell));
    return seen;
}

std::vector<std::uint8_t> drcWrites(const emulation::EmulatedUsb& usb, emulation::DeviceId device)
{
    std::vector<std::uint8_t> written;
    for (const auto& request : usb.requests(device))
        if (!request.fromAudioDriver && request.setup == testsupport::kDrcWriteSetup && request.data.size() == 1)
            written.push_back(request.data[0]);
    return written;
}

TEST(UtilityOnWayland, OpensWithItsAppIdAndTakesClicks)
{
    ASSERT_TRUE(fs::is_regular_file(kUtility) && fs::is_regular_file(kAgent)) << "run through in-install-root.sh";
    TemporaryHome home;
    const fs::path runtime = home.root() / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The stored setting: Tolvane is a login item, so the window shows "DRC off".
    platform::host::XdgAutostartLoginItems items;
    ASSERT_TRUE(items.insertLast(STARTUPAPP));
    ASSERT_EQ(loginItemsStarting(kAgent).size(), 1U);
    emulation::EmulatedUsb usb;
    const auto device = usb.plug();

    const fs::path log = home.root() / "weston.log";
    ChildProcess weston({"/usr/bin/weston", "--backend=x11-backend.so", "--use-pixman", "--shell=kiosk-shell.so",
                         "--no-config", "--idle-time=0", "--socket=qlx-wayland",
                         "--width=" + std::to_string(kOutputWidth), "--height=" + std::to_string(kOutputHeight),
                         "--logger-scopes=log,proto", "--log=" + log.string()});
    ASSERT_TRUE(within(15s, [&] { return fs::exists(runtime / "qlx-wayland"); })) << contentOf(log);

    // On Wayland alone: no X display to fall back to.
    ChildProcess utility({"/usr/bin/env", "-u", "DISPLAY", "WAYLAND_DISPLAY=qlx-wayland", "QT_QPA_PLATFORM=wayland",
                          kUtility});
    EXPECT_TRUE(within(15s, [&] { return contentOf(log).find(".set_title(\"VELQOR QLX-MV26 Utility\")") != std::string::npos; }))
        << "the utility's window never reached weston";
    // The menu entry is qlx-mv26-utility.desktop: docks tie the window to it by this id.
    EXPECT_NE(contentOf(log).find(".set_app_id(\"qlx-mv26-utility\")"), std::string::npos);

    std::vector<RadioCell> cells;
    ASSERT_TRUE(within(15s, [&] {
        const auto picture = photographOutput();
        cells = picture ? testsupport::findRadioCells(*picture) : cells;
        return cells.size() == 2 && looks(cells) == std::vector<CellLook>{kOn, kOff};
    })) << "no two enabled radio cells with column 0 selected; found " << cells.size();

    // A click on "DRC on": the login item goes, the device gets 1, and the window shows it.
    const std::size_t writesBefore = drcWrites(usb, device).size();
    ASSERT_TRUE(clickOnOutput(cells[1].x, cells[1].y));
    EXPECT_TRUE(within(10s, [&] { return loginItemsStarting(kAgent).empty(); })) << "the click did not reach the utility";
    EXPECT_TRUE(within(10s, [&] { return looks(cells) == std::vector<CellLook>{kOff, kOn}; }));
    EXPECT_TRUE(within(10s, [&] {
        const auto writes = drcWrites(usb, device);
        return writes.size() > writesBefore && writes.back() == 1;
    }));
    int status = 0;
    EXPECT_EQ(::waitpid(utility.pid(), &status, WNOHANG), 0) << "the utility ended on its own: " << status;
}

}  // namespace
