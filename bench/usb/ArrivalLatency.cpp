// Arrival-to-write latency of the agent's DeviceAdded on the real backends, over emulated plug-ins,
// and how often its main loop wakes while idle with its notification port open. As the installed
// agent: its setting read from an autostart folder (an empty one, in a home of its own) for every
// write, no call log, and a ledger that counts no handles.
//   arrival_latency [plug-ins, 200] [idle seconds, 10; 0 counts no wake-ups]
#include "DeviceAdded.h"
#include "EmulatedUsb.h"
#include "LatencyFigures.h"
#include "LinuxWorld.h"
#include "TemporaryHome.h"
#include "autostart/XdgAutostartLoginItems.h"
#include "emulated_usb.h"
#include "getDictionary.h"

#include <IOKit/IOKitLib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr int kPlugIns = 200;
constexpr double kIdleSeconds = 10;

double argumentOr(int argc, char** argv, int index, double otherwise)
{
    return argc > index ? std::strtod(argv[index], nullptr) : otherwise;
}

int departures = 0;

void countDepartures(void*, io_iterator_t iterator)
{
    while (io_object_t service = IOIteratorNext(iterator)) {
        IOObjectRelease(service);
        ++departures;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    emulated_usb_require_preload(argv);
    const int plugIns = static_cast<int>(argumentOr(argc, argv, 1, kPlugIns));
    const double idleSeconds = argumentOr(argc, argv, 2, kIdleSeconds);
    if (plugIns < 1 || idleSeconds < 0) {
        std::fputs("usage: arrival_latency [plug-ins] [idle seconds]\n", stderr);
        return 2;
    }
    emulation::EmulatedUsb usb;
    const testsupport::TemporaryHome home;
    std::filesystem::create_directories(home.autostart());
    platform::host::XdgAutostartLoginItems loginItems;
    emulation::LinuxWorld world(emulation::LinuxWorld::AsTheAgent{loginItems});

    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
    io_iterator_t added = 0;
    io_iterator_t removed = 0;
    if (IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, getDictionary(), agent::DeviceAdded, nullptr,
                                         &added) != 0 ||
        IOServiceAddMatchingNotification(port, kIOTerminatedNotification, getDictionary(), countDepartures, nullptr,
                                         &removed) != 0) {
        std::fputs("could not register for the emulated bus\n", stderr);
        return 1;
    }
    agent::DeviceAdded(nullptr, added);
    countDepartures(nullptr, removed);

    std::vector<std::chrono::nanoseconds> latencies;
    const double cpuBefore = processorSeconds();
    for (int i = 0; i < plugIns; ++i) {
        const auto plugged = std::chrono::steady_clock::now();
        const auto device = usb.plug();
        if (!world.runUntil([&] { return !usb.requests(device).empty(); })) {
            std::fprintf(stderr, "plug-in %d was never written\n", i);
            return 1;
        }
        latencies.push_back(usb.requests(device).front().at - plugged);
        usb.unplug(device);
        world.runUntil([&] { return departures == i + 1; });
    }
    const double cpuPerPlugIn = (processorSeconds() - cpuBefore) / plugIns;
    printLatencies("suite (agent DeviceAdded)", latencies);
    printProcessorTime("suite (agent DeviceAdded)", cpuPerPlugIn);

    if (idleSeconds > 0) {
        // Let the last unplug's aftermath pass, then count; the wait's own end is one wake-up.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, false);
        const unsigned long before = world.loop().wakeUps();
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, idleSeconds, false);
        const unsigned long wakeUps = world.loop().wakeUps() - before - 1;
        std::printf("idle main loop, port open     wake-ups per minute %.1f (%lu in %.0f s, not counting the end of the wait)\n",
                    static_cast<double>(wakeUps) * 60 / idleSeconds, wakeUps, idleSeconds);
    }

    IONotificationPortDestroy(port);
    IOObjectRelease(added);
    IOObjectRelease(removed);
    return 0;
}
