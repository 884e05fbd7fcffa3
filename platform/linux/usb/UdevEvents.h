// udev's announcements of USB and sound devices, on the main loop. These come after udev has
// processed the device (rules run, modules loaded, node owner, mode and ACL set), unlike the
// kernel's own uevents, which come before any of that.
#pragma once

#include "loop/DescriptorWatcher.h"

#include <functional>
#include <memory>
#include <string>

namespace platform::host {

struct UdevAnnouncement;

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

    // False where udev's announcements cannot be listened to at all: then nothing is ever heard.
    bool listening() const { return watch_ != 0; }
    // Hears at once what has come in so far. udev sends each event to every listener in one go,
    // so whatever another listener (libusb's) has heard of, this one has too, after this.
    void catchUp();

private:
    struct Batch;

    void receive(bool toTheEnd);
    void hear(const UdevAnnouncement& said);

    DescriptorWatcher& watcher_;
    std::function<void(const UdevEvent&)> heard_;
    int fd_ = -1;
    int watch_ = 0;
    std::unique_ptr<Batch> batch_;
    unsigned received_ = 0;  // messages in the batch
    unsigned next_ = 0;      // the first of them not heard yet
    bool short_ = false;     // the last receiving left the socket empty
    bool hearing_ = false;
    // Filled afresh for each announcement, its strings keeping their room.
    UdevEvent event_;
};

}  // namespace platform::host
