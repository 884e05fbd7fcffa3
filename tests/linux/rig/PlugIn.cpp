/*
 * Plugs one emulated device into the virtual USB host controller, watches what the kernel, udev
 * and the device see, pulls it out again and gathers it all in one result. Events are read by
 * index from a running list: first marks the attach, pulled the moment before the detach, and the
 * counts are taken between the two. Two helpers run alongside, one polling the sound control nodes
 * for access and one holding udev back by a file lock. The device's record of requests is read
 * last, after its thread has ended.
 */
#include "PlugIn.h"

#include "VhciPort.h"
#include "support/DrcWireBytes.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace rig {
namespace {

bool ours(const UdevEvent& e) { return e.syspath.find("/vhci_hcd.0/usb") != std::string::npos; }
// What the kernel did, at once; what udev told programs, once it had run its rules.
bool kernelSaid(const UdevEvent& e) { return ours(e) && e.fromKernel; }
bool udevSaid(const UdevEvent& e) { return ours(e) && !e.fromKernel; }

// Root hubs carry names such as usb1 and are left out; a plugged-in device is named like 1-1.
bool isDevice(const UdevEvent& e)
{
    return udevSaid(e) && e.subsystem == "usb" && e.devtype == "usb_device" && e.sysname.rfind("usb", 0) != 0;
}

bool isCard(const UdevEvent& e) { return kernelSaid(e) && e.subsystem == "sound" && e.sysname.rfind("card", 0) == 0; }
bool isControl(const UdevEvent& e) { return udevSaid(e) && e.subsystem == "sound" && e.sysname.rfind("controlC", 0) == 0; }
// The ending :1.0 means configuration 1, interface 0, as in 1-1:1.0. The size test keeps size() -
// 4 from wrapping on shorter names.
bool isAudioControlInterface(const UdevEvent& e)
{
    return kernelSaid(e) && e.devtype == "usb_interface" && e.sysname.size() > 4 &&
           e.sysname.compare(e.sysname.size() - 4, 4, ":1.0") == 0;
}

// The card's control device as the desktop user may use it: the audio group's rights, or the ACL
// the seat gave (an ACL shows in the mode's group bits as its mask).
struct ControlNode {
    bool exists = false;
    bool opensForUser = false;
};

ControlNode controlNode()
{
    static const gid_t audio = [] {
        const group* g = ::getgrnam("audio");
        return g ? g->gr_gid : gid_t(-1);
    }();
    ControlNode found;
    for (int card = 0; card < 8; ++card) {
        const std::string node = "/dev/snd/controlC" + std::to_string(card);
        struct stat info {};
        if (::stat(node.c_str(), &info) != 0)
            continue;
        found.exists = true;
        // Both read and write are needed: 0660 & 060 gives 060 and passes, 0640 gives 040 and does
        // not. Asked with size 0, getxattr returns the attribute's length, so above 0 means there
        // is an ACL.
        const bool groupBits = (info.st_mode & 060) == 060;
        if (groupBits && (info.st_gid == audio || ::getxattr(node.c_str(), "system.posix_acl_access", nullptr, 0) > 0))
            found.opensForUser = true;
    }
    return found;
}

// Looks every two milliseconds while a plug-in lasts; the devices are plugged in one at a time.
class AccessWatch {
public:
    AccessWatch()
        : thread_([this] {
              while (!stop_) {
                  const ControlNode now = controlNode();
                  if (now.exists && !exists_) {
                      // The time is written before the atomic flag that announces it, so a reader
                      // who sees the flag sees a complete time. Later changes do not move it.
                      existsAt_ = Clock::now();
                      exists_ = true;
                  }
                  if (now.opensForUser && !opens_) {
                      opensAt_ = Clock::now();
                      opens_ = true;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~AccessWatch() { finish(); }
    AccessWatch(const AccessWatch&) = delete;
    AccessWatch& operator=(const AccessWatch&) = delete;
    void finish()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::optional<Clock::time_point> existed() const { return exists_ ? std::optional(existsAt_) : std::nullopt; }
    std::optional<Clock::time_point> opened() const { return opens_ ? std::optional(opensAt_) : std::nullopt; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> exists_{false}, opens_{false};
    Clock::time_point existsAt_{}, opensAt_{};
    // Declared last, so the flags and times are set up before the thread that uses them starts.
    std::thread thread_;
};

// While it lives, the guest's rule 01-rig-hold.rules keeps udev at a QLX-MV26's control device: its
// program waits for this lock.
class ControlDeviceHold {
public:
    explicit ControlDeviceHold(bool wanted)
    {
        if (!wanted)
            return;
        fd_ = ::open(kPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ControlDeviceHold() { release(); }
    ControlDeviceHold(const ControlDeviceHold&) = delete;
    ControlDeviceHold& operator=(const ControlDeviceHold&) = delete;
    bool failed(bool wanted) const { return wanted && fd_ < 0 && !released_; }
    void release()
    {
        if (fd_ < 0)
            return;
        ::unlink(kPath);
        ::close(fd_);
        fd_ = -1;
        released_ = true;
    }

private:
    static constexpr const char* kPath = "/run/rig-hold";
    int fd_ = -1;
    bool released_ = false;
};

}  // namespace

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

PlugInResult plugIn(UdevWatch& watch, const PlugInPlan& plan, int number)
{
    PlugInResult result;
    // Taken before the attach, or udev could be past the control device by the time the lock is
    // held.
    ControlDeviceHold hold(plan.holdControlDevice);
    if (hold.failed(plan.holdControlDevice))
        return result;
    EmulatedQlxMv26 device(plan.device);
    const std::size_t first = watch.count();
    AccessWatch access;
    const int kernelEnd = device.startServing();
    // A USB/IP device id: bus 1 in the high half, device number in the low one. Numbers 0 to 119
    // map to 2 to 121, then 120 starts at 2 again.
    const std::optional<int> port = attachFullSpeed(kernelEnd, (1 << 16) | (number % 120 + 2));
    ::close(kernelEnd);
    result.attached = port.has_value();
    if (!port)
        return result;

    result.added = watch.waitFor(
        [&](const std::vector<UdevEvent>& all) {
            return std::any_of(all.begin() + long(first), all.end(),
                               [](const UdevEvent& e) { return isDevice(e) && e.action == "add"; });
        },
        plan.awaitAdd);
    const auto sinceAttach = watch.events();
    for (std::size_t i = first; i < sinceAttach.size(); ++i)
        if (!result.usbAdd && isDevice(sinceAttach[i]) && sinceAttach[i].action == "add") {
            result.usbAdd = sinceAttach[i].at;
            result.usbSyspath = sinceAttach[i].syspath;
        }
    if (result.added && plan.afterAdd)
        plan.afterAdd();

    const auto written = [&] {
        const auto seen = device.requests();
        return std::any_of(seen.begin(), seen.end(),
                           [](const SeenRequest& r) { return r.setup == testsupport::kDrcWriteSetup; });
    };
    if (result.added && plan.unplugAfterAdd) {
        // Counted from the add event's own time, so whatever afterAdd took is part of the wait.
        // usbAdd is set here, since the wait above succeeded on such an event.
        std::this_thread::sleep_until(*result.usbAdd + *plan.unplugAfterAdd);
    } else if (result.added) {
        const auto until = Clock::now() + plan.awaitWrite;
        // With wantWrite false this stays false and the full awaitWrite passes, which gives an
        // unwanted write time to show up.
        const auto done = [&] {
            return plan.wantWrite && written() && (!plan.awaitValue || device.loudness() == *plan.awaitValue);
        };
        while (Clock::now() < until && !done())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        watch.waitQuiet(std::chrono::milliseconds(350), std::chrono::seconds(6));
        if (plan.whileIn)
            plan.whileIn(result.usbSyspath, device);
    }

    access.finish();
    result.controlExists = access.existed();
    result.controlAccessible = access.opened();
    // The count comes first and the copy second, so the copy holds at least pulled events and the
    // loops stay in range.
    const std::size_t pulled = watch.count();
    const auto eventsIn = watch.events();
    // Only this device's own: another may be plugged in beside it.
    const auto mine = [&](const UdevEvent& e) {
        // The added slash keeps 1-1 from matching 1-10; without a known path nothing matches.
        return !result.usbSyspath.empty() &&
               (e.syspath == result.usbSyspath || e.syspath.rfind(result.usbSyspath + "/", 0) == 0);
    };
    for (std::size_t i = first; i < pulled; ++i) {
        const UdevEvent& e = eventsIn[i];
        if (!mine(e))
            continue;
        if (isControl(e) && (e.action == "add" || e.action == "change") && !result.controlAdd)
            result.controlAdd = e.at;
        if (isAudioControlInterface(e) && e.action == "bind" && !result.interfaceBound)
            result.interfaceBound = e.at;
        // The device has not been detached yet, so a card removed or an interface unbound up to
        // here is not the result of the unplugging below.
        if (isCard(e) && e.action == "remove")
            ++result.cardFlaps;
        if (isAudioControlInterface(e) && e.action == "unbind")
            ++result.detaches;
    }
    // The last add or remove wins: add, remove, add ends true, and no card event at all leaves
    // false.
    bool card = false;
    for (std::size_t i = first; i < pulled; ++i)
        if (mine(eventsIn[i]) && isCard(eventsIn[i]) && (eventsIn[i].action == "add" || eventsIn[i].action == "remove"))
            card = eventsIn[i].action == "add";
    result.cardAtEnd = card;

    detach(*port);
    // Released before the wait: the rule's program blocks on this lock, and the wait is for an
    // event that udev must report.
    hold.release();
    result.removed = watch.waitFor(
        [&](const std::vector<UdevEvent>& all) {
            return std::any_of(all.begin() + long(pulled), all.end(),
                               [](const UdevEvent& e) { return isDevice(e) && e.action == "remove"; });
        },
        std::chrono::seconds(10));
    watch.waitQuiet(std::chrono::milliseconds(100), std::chrono::seconds(2));
    device.stop();

    // With the thread joined, the record can no longer grow.
    result.requests = device.requests();
    for (const SeenRequest& r : result.requests) {
        if (r.setup != testsupport::kDrcWriteSetup)
            continue;
        if (!result.write)
            result.write = r.at;
        ++result.writes;
        // 0xff marks a write that came without data. Refused and unanswered tries count as well,
        // so finalValue may differ from the last byte here.
        result.writtenBytes.push_back(r.data.empty() ? 0xff : r.data[0]);
    }
    result.finalValue = device.loudness();
    const auto all = watch.events();
    result.events.assign(all.begin() + long(first), all.end());
    return result;
}

}  // namespace rig
