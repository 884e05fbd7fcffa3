// One plug-in of an emulated QLX-MV26 on the guest's vhci-hcd, and what udev and the device saw of
// it until it was pulled out again.
#pragma once

#include "EmulatedQlxMv26.h"
#include "UdevWatch.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rig {

using Clock = std::chrono::steady_clock;

struct PlugInPlan {
    DeviceScript device;
    // Waits this long for udev's "add" of the USB device.
    std::chrono::milliseconds awaitAdd{15000};
    // Waits this long for a DRC write before giving up (or, when none is wanted, the whole stay).
    std::chrono::milliseconds awaitWrite{8000};
    bool wantWrite = true;
    // Waits, within awaitWrite, until the device also holds this value: a write that timed out
    // may be made again seconds later.
    std::optional<std::uint8_t> awaitValue;
    // Pulled out this long after the USB device's udev "add", whatever happened by then.
    std::optional<std::chrono::milliseconds> unplugAfterAdd;
    // udev is held at the card's control device's "add", before it gives the node its group and
    // ACL, until the device has been pulled: the person at the seat cannot open it meanwhile.
    bool holdControlDevice = false;
    // Called once the USB device's "add" was heard (e.g. to load the audio driver late).
    std::function<void()> afterAdd;
    // Called while the device is still in, once it settled (e.g. to look at its udev tags, or to
    // click in a window and see what reaches the device).
    std::function<void(const std::string& usbSyspath, const EmulatedQlxMv26& device)> whileIn;
};

struct PlugInResult {
    bool attached = false;
    bool added = false;
    std::string usbSyspath;
    std::optional<Clock::time_point> usbAdd, controlAdd, interfaceBound, write;
    // When the card's control device first let the person at the seat open it (its group audio
    // with read and write, or an ACL entry), as seen from a look every two milliseconds.
    std::optional<Clock::time_point> controlAccessible;
    std::optional<Clock::time_point> controlExists;  // the node, whoever may open it (root may)
    int writes = 0;
    std::vector<std::uint8_t> writtenBytes;
    std::uint8_t finalValue = 0;
    int cardFlaps = 0;   // a card of this device removed while it stayed plugged in
    int detaches = 0;    // interface 0 unbound while it stayed plugged in
    bool cardAtEnd = false;
    bool removed = false;
    std::vector<SeenRequest> requests;
    std::vector<UdevEvent> events;
};

PlugInResult plugIn(UdevWatch& watch, const PlugInPlan& plan, int number);

double millisecondsBetween(Clock::time_point from, Clock::time_point to);

}  // namespace rig
