// udev's announcements of USB and sound devices, on the main loop. These come after udev has
// processed the device (rules run, modules loaded, node owner, mode and ACL set), unlike the
// kernel's own uevents, which come before any of that.
#pragma once

#include "loop/DescriptorWatcher.h"

#include <functional>
#include <string>

struct udev;
struct udev_monitor;

namespace platform::host {

struct UdevEvent {
    std::string action;     // "add", "bind", "change", "remove", ...
    std::string subsystem;  // "usb" or "sound"
    std::string devtype;    // "usb_device", "usb_interface", or empty
    std::string sysname;    // e.g. "1-3:1.0", "controlC0"
    std::string devpath;    // e.g. "/devices/.../1-3/1-3:1.0/sound/card0/controlC0"
};

class UdevEvents {
public:
    // `heard` runs on the main loop for each event; with an empty event when some were lost
    // (the socket overran), so that whoever listens looks afresh.
    UdevEvents(DescriptorWatcher& watcher, std::function<void(const UdevEvent&)> heard);
    ~UdevEvents();
    UdevEvents(const UdevEvents&) = delete;
    UdevEvents& operator=(const UdevEvents&) = delete;

    // False where no udev monitor could be made (no udev at all): then nothing is ever heard.
    bool listening() const { return watch_ != 0; }
    // Hears at once what has come in so far. udev sends each event to every listener in one go,
    // so whatever another listener (libusb's) has heard of, this one has too, after this.
    void catchUp();

private:
    void drain();

    DescriptorWatcher& watcher_;
    std::function<void(const UdevEvent&)> heard_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int watch_ = 0;
};

}  // namespace platform::host
