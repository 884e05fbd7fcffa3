// Every event of the USB and sound subsystems twice: as the kernel sends it (at once) and as a
// desktop program hears it from udev (once udevd ran its rules, which under load can be a second
// later), each stamped with the time it arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct udev;
struct udev_monitor;
struct udev_queue;

namespace rig {

struct UdevEvent {
    std::chrono::steady_clock::time_point at;
    std::string action;     // add, remove, bind, unbind, change
    std::string subsystem;  // usb, sound
    std::string devtype;    // usb_device, usb_interface
    std::string syspath;
    std::string sysname;
    std::string driver;
    std::string devnode;
    bool fromKernel = false;
};

class UdevWatch {
public:
    UdevWatch();
    ~UdevWatch();
    UdevWatch(const UdevWatch&) = delete;
    UdevWatch& operator=(const UdevWatch&) = delete;

    std::vector<UdevEvent> events() const;
    std::size_t count() const;
    // Waits until a predicate over all events so far holds, or the time is up.
    bool waitFor(const std::function<bool(const std::vector<UdevEvent>&)>& holds, std::chrono::milliseconds within);
    // Waits until no event came for `quiet` and udevd has no event left to handle, or `within` passed.
    void waitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds within);

private:
    void run();
    ::udev* udev_ = nullptr;
    ::udev_monitor* monitor_ = nullptr;
    ::udev_monitor* kernel_ = nullptr;
    ::udev_queue* queue_ = nullptr;
    int stop_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<UdevEvent> events_;
    std::thread thread_;
};

}  // namespace rig
