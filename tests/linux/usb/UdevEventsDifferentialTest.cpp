// The agent's udev reader beside libudev's monitor on the emulated bus: both hear the same
// announcements of a plug-in and unplug, in the same order, with the same names.
#include "EmulatedUsb.h"
#include "usb/UdevEvents.h"

#include <gtest/gtest.h>
#include <libudev.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::host::UdevEvent;

// Keeps the one watch the reader makes; the test catches up by hand.
class OneWatch final : public platform::host::DescriptorWatcher {
public:
    int watch(int, short, Handler) override { return 1; }
    void changeEvents(int, short) override {}
    void unwatch(int) override {}
};

std::string said(const std::string& action, const std::string& subsystem, const std::string& devtype,
                 const std::string& sysname, const std::string& devpath)
{
    return action + " " + subsystem + " " + devtype + " " + sysname + " " + devpath;
}

std::string text(const char* value)
{
    return value ? value : "";
}

TEST(UdevEventsDifferentialTest, HearsWhatLibudevsMonitorHearsOfAPlugInAndUnplug)
{
    emulation::EmulatedUsb usb;
    udev* context = udev_new();
    ASSERT_NE(context, nullptr);
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    ASSERT_NE(monitor, nullptr);
    ASSERT_GE(udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", nullptr), 0);
    ASSERT_GE(udev_monitor_filter_add_match_subsystem_devtype(monitor, "sound", nullptr), 0);
    ASSERT_GE(udev_monitor_enable_receiving(monitor), 0);
    OneWatch watch;
    std::vector<std::string> ours;
    platform::host::UdevEvents events(watch, [&](const UdevEvent& e) {
        ours.push_back(said(e.action, e.subsystem, e.devtype, e.sysname, e.devpath));
    });
    ASSERT_TRUE(events.listening());

    // umockdev sends each announcement to every listener before plug() and unplug() return.
    usb.unplug(usb.plug(emulation::DeviceSpec{.heldByAudioDriver = true}));
    usb.unplug(usb.plug());
    events.catchUp();
    std::vector<std::string> libudevs;
    while (udev_device* device = udev_monitor_receive_device(monitor)) {
        libudevs.push_back(said(text(udev_device_get_action(device)), text(udev_device_get_subsystem(device)),
                                text(udev_device_get_devtype(device)), text(udev_device_get_sysname(device)),
                                text(udev_device_get_devpath(device))));
        udev_device_unref(device);
    }
    udev_monitor_unref(monitor);
    udev_unref(context);

    EXPECT_GE(libudevs.size(), 9u);
    EXPECT_EQ(ours, libudevs);
}

}  // namespace
