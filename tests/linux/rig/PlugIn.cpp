#include "PlugIn.h"

#include "VhciPort.h"
#include "support/DrcWireBytes.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

namespace rig {
namespace {

bool ours(const UdevEvent& e) { return e.syspath.find("/vhci_hcd.0/usb") != std::string::npos; }

bool isDevice(const UdevEvent& e)
{
    return ours(e) && e.subsystem == "usb" && e.devtype == "usb_device" && e.sysname.rfind("usb", 0) != 0;
}

bool isCard(const UdevEvent& e) { return ours(e) && e.subsystem == "sound" && e.sysname.rfind("card", 0) == 0; }
bool isControl(const UdevEvent& e) { return ours(e) && e.subsystem == "sound" && e.sysname.rfind("controlC", 0) == 0; }
bool isAudioControlInterface(const UdevEvent& e)
{
    return ours(e) && e.devtype == "usb_interface" && e.sysname.size() > 4 &&
           e.sysname.compare(e.sysname.size() - 4, 4, ":1.0") == 0;
}

}  // namespace

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

PlugInResult plugIn(UdevWatch& watch, const PlugInPlan& plan, int number)
{
    PlugInResult result;
    EmulatedQlxMv26 device(plan.device);
    const std::size_t first = watch.count();
    const int kernelEnd = device.startServing();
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
        std::chrono::seconds(15));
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
        std::this_thread::sleep_until(*result.usbAdd + *plan.unplugAfterAdd);
    } else if (result.added) {
        const auto until = Clock::now() + plan.awaitWrite;
        while (Clock::now() < until && !(plan.wantWrite && written()))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        watch.waitQuiet(std::chrono::milliseconds(450), std::chrono::seconds(6));
        if (plan.whileIn)
            plan.whileIn(result.usbSyspath, device);
    }

    const std::size_t pulled = watch.count();
    const auto eventsIn = watch.events();
    for (std::size_t i = first; i < pulled; ++i) {
        const UdevEvent& e = eventsIn[i];
        if (isControl(e) && (e.action == "add" || e.action == "change") && !result.controlAdd)
            result.controlAdd = e.at;
        if (isAudioControlInterface(e) && e.action == "bind" && !result.interfaceBound)
            result.interfaceBound = e.at;
        if (isCard(e) && e.action == "remove")
            ++result.cardFlaps;
        if (isAudioControlInterface(e) && e.action == "unbind")
            ++result.detaches;
    }
    bool card = false;
    for (std::size_t i = first; i < pulled; ++i)
        if (isCard(eventsIn[i]) && (eventsIn[i].action == "add" || eventsIn[i].action == "remove"))
            card = eventsIn[i].action == "add";
    result.cardAtEnd = card;

    detach(*port);
    result.removed = watch.waitFor(
        [&](const std::vector<UdevEvent>& all) {
            return std::any_of(all.begin() + long(pulled), all.end(),
                               [](const UdevEvent& e) { return isDevice(e) && e.action == "remove"; });
        },
        std::chrono::seconds(10));
    watch.waitQuiet(std::chrono::milliseconds(150), std::chrono::seconds(2));
    device.stop();

    result.requests = device.requests();
    for (const SeenRequest& r : result.requests) {
        if (r.setup != testsupport::kDrcWriteSetup)
            continue;
        if (!result.write)
            result.write = r.at;
        ++result.writes;
        result.writtenBytes.push_back(r.data.empty() ? 0xff : r.data[0]);
    }
    result.finalValue = device.loudness();
    const auto all = watch.events();
    result.events.assign(all.begin() + long(first), all.end());
    return result;
}

}  // namespace rig
