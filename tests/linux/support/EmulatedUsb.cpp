// The bus a test drives: made, told what each device answers, and asked what it saw.
#include "UsbfsDevice.h"

namespace emulation {

namespace {

// The programs a test starts beside the bus inherit this; each then hears the bus on its own.
bool giveProgramsOwnEventSockets()
{
    // A variable that is not set counts as empty. The shim goes in front of what is already
    // preloaded, with a colon only if there is something to part it from; if it is listed already,
    // a second bus in the same process does not add it again.
    const char* preloaded = std::getenv("LD_PRELOAD");
    const std::string current = preloaded ? preloaded : "";
    if (current.find(QLX_UEVENT_SHIM) == std::string::npos)
        setenv("LD_PRELOAD", (std::string(QLX_UEVENT_SHIM) + (current.empty() ? "" : ":") + current).c_str(), 1);
    return true;
}

}  // namespace

// The comma operator sets the environment before the Testbed is made; its result is not used.
EmulatedUsb::EmulatedUsb() : testbed_((giveProgramsOwnEventSockets(), std::make_unique<Testbed>()))
{
    if (!umockdev_in_mock_environment())
        throw std::runtime_error("run under umockdev's preload (LD_PRELOAD=libumockdev-preload.so.0)");
    // The root hub takes address 1 on bus 1, which is why freeDevnum starts at 2.
    const std::string description = "P: /devices/usb1\nN: bus/usb/001/001\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                                    "E: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=001\nE: DEVNAME=/dev/bus/usb/001/001\nA: busnum=1\\n\nA: devnum=1\\n\n"
                                    "A: bConfigurationValue=1\\n\nA: speed=480\\n\nH: descriptors=" +
                                    hex(rootHubDescriptors()) + "\n";
    if (!umockdev_testbed_add_from_string(testbed_->bed, description.c_str(), nullptr))
        throw std::runtime_error("could not add the root hub");
    setUdevRunning(true);
}

EmulatedUsb::~EmulatedUsb()
{
    // Unplugged devices had their handlers detached by unplug. This runs before the members are
    // destroyed, so the testbed is still there to detach from.
    for (const auto& device : devices_)
        if (device->attached) {
            umockdev_testbed_detach_ioctl(testbed_->bed, device->devnode.c_str(), nullptr);
            if (!device->mixerNode.empty())
                umockdev_testbed_detach_ioctl(testbed_->bed, device->mixerNode.c_str(), nullptr);
        }
}

int EmulatedUsb::freeDevnum() const
{
    // The kernel hands addresses out round-robin, so a replugged device gets a new one.
    for (int step = 1; step <= 126; ++step) {
        // Stays within 2 to 127: after 5 comes 6, and after 127 comes 2 + (125 + 1) % 126 = 2. The
        // starting value 1 gives 2 first. The 126 steps try each address once, the last one used
        // at the end.
        const int candidate = 2 + (lastDevnum_ - 2 + step) % 126;
        if (std::none_of(devices_.begin(), devices_.end(),
                         [&](const auto& each) { return each->attached && each->devnum == candidate; }))
            return candidate;
    }
    throw std::runtime_error("no free USB address");
}

int EmulatedUsb::freePort() const
{
    // The lowest free port, so a device plugged in again can return to its old port though its
    // address is new. The loop ends because only finitely many ports are taken.
    for (int port = 1;; ++port)
        if (std::none_of(devices_.begin(), devices_.end(),
                         [&](const auto& each) { return each->attached && each->port == port; }))
            return port;
}

EmulatedUsb::Device& EmulatedUsb::device(DeviceId id) const
{
    // Ids of unplugged devices pass, so a test can still read what such a device recorded.
    if (id < 0 || static_cast<std::size_t>(id) >= devices_.size())
        throw std::out_of_range("no such emulated device");
    return *devices_[static_cast<std::size_t>(id)];
}

void EmulatedUsb::script(DeviceId id, std::deque<Answer> answers)
{
    Device& target = device(id);
    std::lock_guard lock(target.mutex);
    // Replaces whatever was left of an earlier script; an empty one brings back plain completion.
    target.answers = std::move(answers);
}

void EmulatedUsb::setReadAnswer(DeviceId id, std::uint8_t value)
{
    Device& target = device(id);
    std::lock_guard lock(target.mutex);
    target.readAnswer = value;
}

std::vector<ControlRecord> EmulatedUsb::requests(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    // Copied while the lock is held, so the caller's list does not change when further requests
    // arrive.
    return target.records;
}

int EmulatedUsb::driverDetaches(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    return target.detaches;
}

int EmulatedUsb::driverReattaches(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    return target.reattaches;
}

void EmulatedUsb::failRebinds(DeviceId id, int count)
{
    Device& target = device(id);
    std::lock_guard lock(target.mutex);
    // Sets the count and does not add to it, so 0 calls off failures still to come.
    target.failingRebinds = count;
}

void EmulatedUsb::busyRebinds(DeviceId id, int count)
{
    Device& target = device(id);
    std::lock_guard lock(target.mutex);
    target.busyRebinds = count;
}

int EmulatedUsb::rebindAttempts(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    return target.rebindAttempts;
}

int EmulatedUsb::detachesWhileProbing(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    return target.detachesWhileProbing;
}

bool EmulatedUsb::driverBound(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    return target.driverBound;
}

// The testbed is not told when a handle closes; the process's descriptor table knows.
int EmulatedUsb::openHandles(DeviceId id) const
{
    const Device& target = device(id);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor may close while the folder is being read; the error code turns that into an
        // empty path, which matches no node, where the other overload would throw.
        if (std::filesystem::read_symlink(entry.path(), error) == target.nodePath)
            ++count;
    }
    // The emulation's own descriptor on the FIFO shows up in the same table and is no handle of
    // the program's.
    return count - (target.fifo >= 0 ? 1 : 0);
}

std::filesystem::path EmulatedUsb::nodeFile(DeviceId id) const
{
    return device(id).nodePath;
}

std::filesystem::path EmulatedUsb::mixerNodeFile(DeviceId id) const
{
    // Empty for a device without the audio driver, as newDevice fills it in only for a card.
    return device(id).mixerFile;
}

int EmulatedUsb::claimedInterfaces(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    return static_cast<int>(target.claimed.size());
}

}  // namespace emulation
