// The emulated bus hands a device over as a kernel and udev do: what a uevent tells of is in sysfs
// and /dev before it goes out, and the audio driver's control device is born with the mode it has,
// changed only when udev gives the user access.
#include "EmulatedUsb.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using emulation::DeviceSpec;
using emulation::EmulatedUsb;
using emulation::MixerNode;
using emulation::Stage;

// What a program that heard a uevent finds, looking as libusb and the settle checks do.
struct Found {
    // The action and the last part of the devpath: a path ending in /1-1:1.0 that is added reads
    // "add 1-1:1.0".
    std::string event;
    // The text as sysfs gives it, compared as a string; it stays empty when the file cannot be
    // read.
    std::string connectedFor;
    bool descriptors = false;
    bool interface = false;
    std::string driver;
    bool card = false;
    // Empty when no node was there to look at, which is not the same as a node with mode 0, the
    // state a staged plug-in starts from.
    std::optional<mode_t> controlMode;

    // Compares every member, so an expected value has to spell out the whole state and not just
    // the event's name.
    bool operator==(const Found&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Found.
// The stream is set back to decimal because std::oct would otherwise stick to whatever is printed
// next.
void PrintTo(const Found& found, std::ostream* out)
{
    *out << found.event << ": connected " << found.connectedFor << (found.descriptors ? ", descriptors" : "")
         << (found.interface ? ", interface" : "") << ", driver '" << found.driver << "'"
         << (found.card ? ", card" : "") << ", control node ";
    if (found.controlMode)
        *out << "mode " << std::oct << *found.controlMode << std::dec;
    else
        *out << "none";
}

// A file that is missing or empty gives an empty string and no error, so a missing attribute shows
// up as a mismatch in the comparison.
std::string firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Called from inside the announcement callback, so it records the state at the moment of the
// uevent and not the one after the plug-in has finished.
Found look(const std::string& devpath, const std::string& action, const fs::path& mixerNode)
{
    // The paths are fixed to the first port and the first card, so this sees the right device only
    // when it is the first one on a fresh bus.
    const fs::path device = "/sys/bus/usb/devices/1-1";
    Found found;
    found.event = action + " " + devpath.substr(devpath.rfind('/') + 1);
    found.connectedFor = firstLine(device / "power/connected_duration");
    std::error_code unreadable;
    const auto size = fs::file_size(device / "descriptors", unreadable);
    // A USB device descriptor is 18 bytes long; a longer file also holds the configuration that
    // follows it.
    found.descriptors = !unreadable && size > 18;
    found.interface = fs::exists("/sys/bus/usb/devices/1-1:1.0");
    std::error_code noLink;
    // Without a bound driver the link cannot be read, and the empty path that comes back leaves
    // the name empty.
    found.driver = fs::read_symlink("/sys/bus/usb/devices/1-1:1.0/driver", noLink).filename().string();
    found.card = fs::exists("/sys/bus/usb/devices/1-1:1.0/sound/card0");
    struct stat node {};
    // The mask drops the file type and keeps the permission bits, so the value compares directly
    // with 0666.
    if (!mixerNode.empty() && ::stat(mixerNode.c_str(), &node) == 0)
        found.controlMode = node.st_mode & 07777;
    return found;
}

struct Case {
    const char* name;
    DeviceSpec spec;
    std::vector<Found> expected;
};

TEST(EmulatedBus, APlugInIsToldOnlyOnceAllOfItIsInPlaceInTheKernelsOrder)
{
    const Found driver{"", "3600000", true, true, "snd-usb-audio", true, 0666};
    // Works on a copy, so one state can stand for several events that differ in name alone.
    const auto at = [](Found found, const char* event) {
        found.event = event;
        return found;
    };
    Found noCard{"", "3600000", true, true, "", false, std::nullopt};
    Found missingNode = driver;
    missingNode.controlMode.reset();
    const std::vector<Case> cases = {
        {"held by the audio driver",
         {.heldByAudioDriver = true},
         {at(driver, "add 1-1"), at(driver, "add 1-1:1.0"), at(driver, "add card0"), at(driver, "add controlC0"),
          at(driver, "bind 1-1:1.0")}},
        {"no audio driver", {}, {at(noCard, "add 1-1"), at(noCard, "add 1-1:1.0")}},
        {"control device missing from /dev",
         {.heldByAudioDriver = true, .mixerNode = MixerNode::Missing},
         {at(missingNode, "add 1-1"), at(missingNode, "add 1-1:1.0"), at(missingNode, "add card0"),
          at(missingNode, "add controlC0"), at(missingNode, "bind 1-1:1.0")}},
    };
    for (const Case& each : cases) {
        // A new bus for each case makes the device 1-1 and its card card0 again, the names look()
        // depends on.
        EmulatedUsb usb;
        std::vector<Found> seen;
        fs::path mixerNode;
        // The path is captured by reference and read when an event arrives, so it may be filled in
        // after this call but must be set before plug().
        usb.observeAnnouncements([&](const std::string& devpath, const std::string& action) {
            seen.push_back(look(devpath, action, mixerNode));
        });
        // The node's name is known before the plug-in: the first card on a fresh bus.
        if (each.spec.heldByAudioDriver)
            mixerNode = "/dev/snd/controlC0";
        usb.plug(each.spec);
        EXPECT_EQ(seen, each.expected) << each.name;
    }
}

TEST(EmulatedBus, AStagedPlugInIsToldFreshAndItsControlDeviceIsBornRootsAlone)
{
    EmulatedUsb usb;
    std::vector<Found> seen;
    usb.observeAnnouncements([&](const std::string& devpath, const std::string& action) {
        seen.push_back(look(devpath, action, "/dev/snd/controlC0"));
    });
    const fs::path testbed = std::getenv("UMOCKDEV_DIR");
    // inotify can only watch a folder that exists, so it is made before the plug-in that would put
    // the node there.
    fs::create_directories(testbed / "dev/snd");
    // Non-blocking, so that the read loop below ends once the queue is drained instead of waiting
    // for another change.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (testbed / "dev/snd").c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB), 0);
    // Empties the queue on each call, so the second call tells just what happened after the first.
    const auto changes = [&] {
        std::vector<std::string> told;
        // The events are read in place through a cast, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const std::string name = event->len ? event->name : "";
                if (name.rfind("controlC", 0) == 0)
                    told.push_back(std::string(event->mask & IN_ATTRIB ? "attrib " : "appears ") + name);
                // Records vary in size: the header is followed by len bytes of name, padding
                // included.
                at += sizeof(inotify_event) + event->len;
            }
        return told;
    };

    // The one event so far went out before the interface or the node was there, hence no mode in
    // it, although the node exists by the time this call returns.
    const auto device = usb.plugStaged({.heldByAudioDriver = true}, Stage::CardUp);
    EXPECT_EQ(seen, (std::vector<Found>{{"add 1-1", "0", true, false, "", false, std::nullopt}}));
    // A single entry shows that the node had its mode when it appeared: a chmod afterwards would
    // add an "attrib" line.
    EXPECT_EQ(changes(), std::vector<std::string>{"appears controlC0"}) << "made, then changed";
    struct stat node {};
    ASSERT_EQ(::stat("/dev/snd/controlC0", &node), 0);
    EXPECT_EQ(node.st_mode & 07777, 0U);

    usb.advance(device, Stage::Settled);
    EXPECT_EQ(changes(), std::vector<std::string>{"attrib controlC0"}) << "udev's change of its mode";
    ASSERT_EQ(::stat("/dev/snd/controlC0", &node), 0);
    EXPECT_EQ(node.st_mode & 07777, 0666U);
    ::close(watch);
}

// udevd's own files tell what it has done with the control device: its database entry once the
// event's rules have run, its queue's marker while it still holds the event (its programs running,
// the announcement going out), under the testbed where the preload sends /run/udev.
TEST(EmulatedBus, UdevsDatabaseAndQueueFollowItsWorkOnTheControlDevice)
{
    EmulatedUsb usb;
    const auto has = [](const char* path) { return ::access(path, F_OK) == 0; };
    const char* queue = "/run/udev/queue";
    // udev names a character device's entry c<major>:<minor>; the dev attribute checked below
    // gives the same 116:0.
    const char* entry = "/run/udev/data/c116:0";
    EXPECT_TRUE(has("/run/udev/control"));
    std::vector<std::string> announced;
    usb.observeAnnouncements([&](const std::string& devpath, const std::string& action) {
        // The other events of the plug-in are passed over, so exactly one line is expected at the
        // end.
        if (devpath.ends_with("/controlC0"))
            announced.push_back(action + (has(entry) ? ", in the database" : ", unknown to udev") +
                                (has(queue) ? ", queue busy" : ", queue empty"));
    });

    const auto device = usb.plugStaged({.heldByAudioDriver = true}, Stage::CardUp);
    EXPECT_EQ(firstLine("/sys/bus/usb/devices/1-1:1.0/sound/card0/controlC0/dev"), "116:0");
    EXPECT_FALSE(has(entry));
    EXPECT_FALSE(has(queue)) << "udev has not read the card's events yet";
    // At this stage the rules have run but the event is not finished, so the entry and the queue
    // marker exist together.
    usb.advance(device, Stage::ControlOpen);
    EXPECT_TRUE(has(entry));
    EXPECT_TRUE(has(queue)) << "its programs still run";
    usb.advance(device, Stage::Settled);
    // Taken inside the callback: by the time advance() returns the marker is gone again, as the
    // next check shows.
    EXPECT_EQ(announced, std::vector<std::string>{"add, in the database, queue busy"});
    EXPECT_FALSE(has(queue));
    usb.unplug(device);
    EXPECT_FALSE(has(entry)) << "udev forgets a device that left";

    usb.setUdevRunning(false);
    EXPECT_FALSE(has("/run/udev/control"));
}

}  // namespace
