// Arrival-to-write of the agent's DeviceAdded on the real backends (libusb on an emulated bus, login
// items in a real autostart folder) with 0, 1,000 and 10,000 unrelated entries in that folder, beside
// a bare C program that opens and reads every entry file of the same folder.
//
//     login_item_latency [plug-ins per size, 15]
//     login_item_latency --query N    (N + 1 queries alone in this process, for strace or callgrind)
//
// None of the entries is the agent's, so every arrival walks the whole folder before the write.
// umockdev's preload, which the emulated bus needs, wraps every call that names a file (each one then
// costs several system calls), so the query alone is timed without it by login_item_query_pairs.
#include "AgentWorld.h"
#include "AutostartEntries.h"
#include "CommandOutput.h"
#include "DeviceAdded.h"
#include "EmulatedUsb.h"
#include "TemporaryHome.h"
#include "emulated_usb.h"
#include "LoginItemRegistry.h"
#include "getDictionary.h"

#include <IOKit/IOKitLib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>

namespace {

namespace fs = std::filesystem;

double medianMicros(std::vector<std::chrono::nanoseconds> times)
{
    std::sort(times.begin(), times.end());
    return std::chrono::duration<double, std::micro>(times[times.size() / 2]).count();
}

struct Figures {
    double suite = 0;
    double bare = 0;
};

void readBare(const fs::path& folder, int runs, Figures& figures)
{
    const auto bare = testsupport::commandOutput({QLX_BARE_AUTOSTART_READER, folder.string(), std::to_string(runs)},
                                                 std::chrono::seconds(300));
    if (bare)
        std::sscanf(bare->c_str(), "%lf", &figures.bare);
}

void printHeader()
{
    std::printf("%8s %12s %12s %7s %10s\n", "entries", "suite us", "bare C us", "ratio", "us/entry");
}

void printRow(int entries, const Figures& figures, const Figures& empty)
{
    const double perEntry = entries ? (figures.suite - empty.suite) / entries : 0;
    std::printf("%8d %12.1f %12.1f %6.2fx %10.2f\n", entries, figures.suite, figures.bare,
                figures.bare > 0 ? figures.suite / figures.bare : 0, perEntry);
}

double cpuMicros()
{
    timespec at{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &at);
    return static_cast<double>(at.tv_sec) * 1e6 + static_cast<double>(at.tv_nsec) / 1e3;
}

// The agent's own question, as DeviceAdded asks it, `runs` times; prints the median in microseconds.
int queryOnly(int runs)
{
    bench::AgentWorld world;
    std::vector<std::chrono::nanoseconds> times;
    std::vector<double> cpu;
    bool registered = false;
    for (int i = -1; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuMicros();
        registered = agent::isEnableLoginItem();
        if (i >= 0) {
            times.push_back(std::chrono::steady_clock::now() - start);
            cpu.push_back(cpuMicros() - cpuStart);
        }
    }
    std::sort(cpu.begin(), cpu.end());
    std::printf("%.1f %.1f %d\n", medianMicros(times), cpu[cpu.size() / 2], registered ? 1 : 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--query")
        return queryOnly(std::max(1, std::atoi(argv[2])));
    emulated_usb_require_preload(argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int plugIns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    emulation::EmulatedUsb usb;
    testsupport::TemporaryHome home;
    bench::setDesktopEnvironment();
    bench::AgentWorld world;
    const fs::path folder = home.autostart();
    fs::create_directories(folder);

    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
    io_iterator_t added = 0;
    if (IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, getDictionary(), agent::DeviceAdded, nullptr,
                                         &added) != 0) {
        std::fputs("could not register for the emulated bus\n", stderr);
        return 1;
    }
    agent::DeviceAdded(nullptr, added);

    const auto runUntil = [](const auto& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.5, true);
        return done();
    };

    std::printf("arrival to write under umockdev's preload (both), median of %d plug-ins; bare C: median of %d "
                "passes over the same folder\n",
                plugIns, plugIns);
    printHeader();
    std::vector<std::pair<int, Figures>> rows;
    int made = 0;
    for (const int entries : {0, 1000, 10000}) {
        bench::writeUnrelatedEntries(folder, made, entries);
        made = entries;
        std::vector<std::chrono::nanoseconds> latencies;
        // One plug-in first, unmeasured, so the folder is in the page cache for both.
        for (int i = -1; i < plugIns; ++i) {
            const auto plugged = std::chrono::steady_clock::now();
            const auto device = usb.plug();
            if (!runUntil([&] { return !usb.requests(device).empty(); })) {
                std::fprintf(stderr, "plug-in %d was never written\n", i);
                return 1;
            }
            if (i >= 0)
                latencies.push_back(usb.requests(device).front().at - plugged);
            usb.unplug(device);
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
        }
        Figures figures;
        figures.suite = medianMicros(latencies);
        readBare(folder, plugIns, figures);
        printRow(entries, figures, rows.empty() ? figures : rows.front().second);
        rows.emplace_back(entries, figures);
    }
    std::printf("goal: us/entry flat from 1000 to 10000\n");

    IONotificationPortDestroy(port);
    IOObjectRelease(added);
    return 0;
}
