// Arrival-to-write of the agent's DeviceAdded on the real backends (libusb on an emulated bus, login
// items in a real autostart folder) with 0, 1,000 and 10,000 unrelated entries in that folder, beside
// a bare C program that opens and reads every entry file of the same folder.
//
//     login_item_latency [plug-ins per size, 15]
//
// None of the entries is the agent's, so every arrival walks the whole folder before the write.
// umockdev's preload, which the emulated bus needs, wraps every call that names a file (each one then
// costs several system calls), so the agent's login-item query alone is also timed without it, by
// this program started again with --query, beside the bare reader without it too.
#include "CommandOutput.h"
#include "DeviceAdded.h"
#include "EmulatedUsb.h"
#include "FixedProcess.h"
#include "NoDesktop.h"
#include "TemporaryHome.h"
#include "emulated_usb.h"
#include "LoginItemRegistry.h"
#include "getDictionary.h"

#include "usb/LibusbBus.h"
#include "loop/PollEventLoop.h"
#include "autostart/XdgAutostartLoginItems.h"
#include <platform/CommandLine.h>
#include <platform/Runtime.h>

#include <IOKit/IOKitLib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>

namespace {

namespace fs = std::filesystem;

// The backends the agent runs on, with no call log, as in the agent itself.
struct World {
    platform::host::PollEventLoop loop;
    platform::host::LibusbBus usb{loop};
    platform::host::XdgAutostartLoginItems loginItems;
    emulation::FixedProcess process{"/Applications/VELQOR QLX-MV26 Utility/Tolvane.app"};
    emulation::NoWorkspace workspace;
    emulation::NoUserInterface ui;
    emulation::NoPrivileges privileges;
    platform::Runtime runtime{platform::Backends{usb, loginItems, process, loop, workspace, ui, privileges}, nullptr};
};

World* world = nullptr;

// Entries as desktops and packages leave them: absolute programs and names on the search path,
// arguments, field codes, translations, desktop conditions.
std::string unrelatedEntry(int n)
{
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Helper " + std::to_string(n) +
                       "\nName[de]=Helfer " + std::to_string(n) + "\nComment=Starts helper number " +
                       std::to_string(n) + " at login\nIcon=helper-" + std::to_string(n) + "\n";
    switch (n % 4) {
    case 0: text += "Exec=/usr/lib/helpers/helper-" + std::to_string(n) + " --login\n"; break;
    case 1: text += "Exec=helper-" + std::to_string(n) + " %U\n"; break;
    case 2: text += "Exec=\"/opt/Helper " + std::to_string(n) + "/bin/helper\" --tray\nOnlyShowIn=KDE;XFCE;\n"; break;
    default: text += "Exec=env HELPER=" + std::to_string(n) + " sh -c true\nX-GNOME-Autostart-enabled=true\n";
    }
    return text + "NoDisplay=true\nX-GNOME-Autostart-Delay=2\n";
}

double medianMicros(std::vector<std::chrono::nanoseconds> times)
{
    std::sort(times.begin(), times.end());
    return std::chrono::duration<double, std::micro>(times[times.size() / 2]).count();
}

struct Figures {
    double suite = 0;
    double bare = 0;
    // Processor time (user and system), which other load on the machine disturbs less.
    double suiteCpu = 0;
    double bareCpu = 0;
};

void readBare(const fs::path& folder, int runs, Figures& figures)
{
    const auto bare = testsupport::commandOutput({QLX_BARE_AUTOSTART_READER, folder.string(), std::to_string(runs)},
                                                 std::chrono::seconds(300));
    if (bare)
        std::sscanf(bare->c_str(), "%lf %lf", &figures.bare, &figures.bareCpu);
}

void printHeader()
{
    std::printf("%8s %12s %12s %7s %10s %10s %10s %7s\n", "entries", "suite us", "bare C us", "ratio",
                "us/entry", "suite cpu", "bare cpu", "ratio");
}

void printRow(int entries, const Figures& figures, const Figures& empty)
{
    const double perEntry = entries ? (figures.suite - empty.suite) / entries : 0;
    std::printf("%8d %12.1f %12.1f %6.2fx %10.2f", entries, figures.suite, figures.bare,
                figures.bare > 0 ? figures.suite / figures.bare : 0, perEntry);
    if (figures.suiteCpu > 0)
        std::printf(" %10.1f %10.1f %6.2fx", figures.suiteCpu, figures.bareCpu,
                    figures.bareCpu > 0 ? figures.suiteCpu / figures.bareCpu : 0);
    std::printf("\n");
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
    World theWorld;
    world = &theWorld;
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

namespace platform {
Runtime& runtime()
{
    return world->runtime;
}

std::optional<int> takeCommandLine(int argc, const char* argv[])
{
    return answerCommandLine(argc, argv, {});
}
}  // namespace platform

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--query")
        return queryOnly(std::max(1, std::atoi(argv[2])));
    emulated_usb_require_preload(argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int plugIns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    emulation::EmulatedUsb usb;
    testsupport::TemporaryHome home;
    // A desktop's usual search path, so the names on it are looked up as on a desktop.
    ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    World theWorld;
    world = &theWorld;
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
    std::vector<std::pair<int, Figures>> rows, queries;
    int made = 0;
    for (const int entries : {0, 1000, 10000}) {
        for (; made < entries; ++made)
            std::ofstream(folder / ("helper-" + std::to_string(made) + ".desktop")) << unrelatedEntry(made);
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
        figures.bareCpu = 0;
        printRow(entries, figures, rows.empty() ? figures : rows.front().second);
        rows.emplace_back(entries, figures);

        // The same question with no preload: this program again, and the bare reader, in turns, so
        // that a change in the machine's load hits both alike; the median of the turns' medians.
        const std::string preload = std::getenv("LD_PRELOAD") ? std::getenv("LD_PRELOAD") : "";
        ::unsetenv("LD_PRELOAD");
        constexpr int kTurns = 5;
        std::vector<double> suite, suiteCpu, bare, bareCpu;
        for (int turn = 0; turn < kTurns; ++turn) {
            Figures one;
            const auto answer = testsupport::commandOutput({argv[0], "--query", std::to_string(plugIns)},
                                                           std::chrono::seconds(300));
            if (answer)
                std::sscanf(answer->c_str(), "%lf %lf", &one.suite, &one.suiteCpu);
            readBare(folder, plugIns, one);
            suite.push_back(one.suite);
            suiteCpu.push_back(one.suiteCpu);
            bare.push_back(one.bare);
            bareCpu.push_back(one.bareCpu);
        }
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        const auto middle = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        queries.emplace_back(entries, Figures{middle(suite), middle(bare), middle(suiteCpu), middle(bareCpu)});
    }
    std::printf("\nthe agent's login-item query alone, no preload (both), in 5 turns of each, median of %d per turn\n",
                plugIns);
    printHeader();
    for (const auto& [entries, figures] : queries)
        printRow(entries, figures, queries.front().second);
    std::printf("goal: the query's ratio <= 1.20x at every size, us/entry flat from 1000 to 10000\n");

    IONotificationPortDestroy(port);
    IOObjectRelease(added);
    return 0;
}
