// The utility's way to its first frame on its real backends: its window is up before libusb starts,
// and the launch that starts it still writes the QLX-MV26 plugged in before it.
#include "EmulatedUsb.h"
#include "support/TemporaryHome.h"

#include <AppKit/NSApplication.h>
#include <qt/DesktopIdentity.h>

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Qt leaves fontconfig's fonts allocated until the process ends, by design; nothing of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

// The program's menu entry is the packaging's to give; this test runs under no entry of its own.
namespace platform::qt {
const char* const kDesktopFileName = "qlx-mv26-utility-start-test";
const char* const kIconName = "qlx-mv26-utility";
}  // namespace platform::qt

namespace {

namespace fs = std::filesystem;

// libusb names the thread it starts with its context (and its device monitor) so.
bool libusbStarted()
{
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error))
        if (testsupport::readFile(task.path() / "comm") == "libusb_event\n")
            return true;
    return false;
}

bool aWindowIsShown()
{
    for (const QWidget* each : QApplication::topLevelWidgets())
        if (each->isVisible())
            return true;
    return false;
}

TEST(UtilityStartOrder, TheWindowIsShownBeforeLibusbStartsAndTheLaunchStillWritesThePluggedDevice)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testsupport::TemporaryHome home;
    // Resumes from this machine's logind would be none of this test's business.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (home.root() / "no-system-bus").string()).c_str(), 1);
    emulation::EmulatedUsb usb;
    const emulation::DeviceId device = usb.plug();

    NSApplication* application = NSApp;
    EXPECT_FALSE(libusbStarted()) << "started with the runtime";
    NSApplicationLoadMainInterface(application);
    ASSERT_TRUE(aWindowIsShown());
    EXPECT_FALSE(libusbStarted()) << "started before the window's first frame";
    EXPECT_TRUE(usb.requests(device).empty());

    application->finishLaunching();
    EXPECT_TRUE(libusbStarted());
    const std::vector<emulation::ControlRecord> sent = usb.requests(device);
    ASSERT_FALSE(sent.empty()) << "the launch wrote nothing";
    EXPECT_EQ(sent.front().data, std::vector<std::uint8_t>{1}) << "no login item: DRC on, value 1";
}

}  // namespace
