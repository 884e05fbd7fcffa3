// Wake to both devices written: the real Tolvane bundle beside two emulated QLX-MV26, in a temporary
// home whose autostart folder holds 100,000 unrelated entries, told of each resume by a mock logind
// on a private system bus. The setting is worked out afresh for each device written, so a wake reads
// the folder twice; beside it, in turns with the wakes, the bare reader's two passes over the folder.
//
//     resume_latency [wakes, 9] [entries, 100000]
//
// The agent needs umockdev's preload for the emulated bus, and the preload wraps every call that
// names a file, so the bare reader runs under it too; its passes without it are printed as well.
// Everything it starts (the agent, the bus, logind, the readers) it ends, also when it fails or is
// interrupted, and the home and bus folders go with it.
#include "AutostartEntries.h"
#include "BenchMoment.h"
#include "ChildProcess.h"
#include "CommandOutput.h"
#include "EmulatedUsb.h"
#include "PrivateSystemBus.h"
#include "TemporaryHome.h"
#include "emulated_usb.h"
#include "support/DrcWireBytes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using emulation::DeviceId;
using emulation::EmulatedUsb;

volatile sig_atomic_t interrupted = 0;

void noteInterruption(int)
{
    interrupted = 1;
}

// An interruption unwinds like a failure, so that every destructor ends what it started.
void stopOnInterruption()
{
    struct sigaction action {};
    action.sa_handler = noteInterruption;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

// Still there: not ended, nor ended and not yet reaped (which is for its ChildProcess to do).
bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z';
}

// Until `done`, the agent `pid` ending or the limit, whichever comes first.
template <typename Done>
void waitFor(const char* what, pid_t pid, std::chrono::seconds limit, Done done)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (interrupted)
            throw std::runtime_error("interrupted");
        if (!alive(pid))
            throw std::runtime_error(std::string("the agent ended, waiting for ") + what);
        if (Clock::now() > deadline)
            throw std::runtime_error(std::string("timed out: ") + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The agent's DRC writes the device has had so far.
std::vector<Clock::time_point> writesTo(const EmulatedUsb& usb, DeviceId device)
{
    std::vector<Clock::time_point> at;
    for (const auto& request : usb.requests(device))
        if (!request.fromAudioDriver && request.setup == testsupport::kDrcWriteSetup)
            at.push_back(request.at);
    return at;
}

// User and system time of every thread the agent has had, in milliseconds (the kernel counts in ticks).
double processorMillis(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // After the name, which may hold anything but ends with the last ')': state is field 3, utime 14.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field)
        fields >> skipped;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The read calls the agent has made so far (what the kernel counts for it, all threads).
long long readCalls(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    throw std::runtime_error("no read count for the agent");
}

// Back in its loop's sleep with no device open: the wake's work is over.
bool idle(pid_t pid, const EmulatedUsb& usb, const std::vector<DeviceId>& devices)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return std::all_of(devices.begin(), devices.end(), [&](DeviceId each) { return usb.openHandles(each) == 0; }) &&
           syscall >> number && number == SYS_poll;
}

// The agent's wake watch: a new connection that has asked for logind's signal and its owner changes.
bool agentListens(testsupport::PrivateSystemBus& bus, const std::vector<std::string>& before)
{
    for (const std::string& name : bus.connections())
        if (std::find(before.begin(), before.end(), name) == before.end() && bus.matchRulesOf(name) >= 2)
            return true;
    return false;
}

struct Turn {
    double suiteMs = 0;
    double suiteCpuMs = 0;
    long long suiteReads = 0;
    double bareMs = 0;
    double bareCpuMs = 0;
    // Without the preload: the agent's own query twice, as login_item_latency --query asks it, and
    // the bare reader's two passes.
    double queriesCpuMs = 0;
    double unwrappedCpuMs = 0;
};

// Two passes of the bare reader over all `entries`; its total time and processor time, in milliseconds.
std::pair<double, double> bareTwoPasses(const fs::path& folder, int entries)
{
    const auto out = testsupport::commandOutput({QLX_BARE_AUTOSTART_READER, folder.string(), "2"},
                                                std::chrono::seconds(300));
    double median = 0, medianCpu = 0, total = 0, totalCpu = 0;
    long files = 0, bytes = 0;
    if (!out || std::sscanf(out->c_str(), "%lf %lf %ld %ld %lf %lf", &median, &medianCpu, &files, &bytes, &total,
                            &totalCpu) != 6)
        throw std::runtime_error("the bare reader failed");
    if (files != entries)
        throw std::runtime_error("the bare reader read " + std::to_string(files) + " entries, not all");
    return {total / 1000.0, totalCpu / 1000.0};
}

// Processor time of two of the agent's login-item queries (the median one's, twice), in milliseconds.
double twoQueriesCpu()
{
    const auto out = testsupport::commandOutput({QLX_LOGIN_ITEM_LATENCY, "--query", "2"}, std::chrono::seconds(300));
    double median = 0, medianCpu = 0;
    if (!out || std::sscanf(out->c_str(), "%lf %lf", &median, &medianCpu) != 2)
        throw std::runtime_error("the query alone failed");
    return 2 * medianCpu / 1000.0;
}

// The reading as it costs without umockdev's wrapping of every call that names a file.
template <typename Measure>
auto withoutPreload(Measure measure)
{
    const char* preload = std::getenv("LD_PRELOAD");
    const std::string saved = preload ? preload : "";
    ::unsetenv("LD_PRELOAD");
    try {
        const auto figures = measure();
        ::setenv("LD_PRELOAD", saved.c_str(), 1);
        return figures;
    } catch (...) {
        ::setenv("LD_PRELOAD", saved.c_str(), 1);
        throw;
    }
}

// The mock logind prints every signal it sends; its standard output, and the bus's, go nowhere.
class QuietStdout {
public:
    QuietStdout() : saved_(::dup(STDOUT_FILENO))
    {
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(nowhere, STDOUT_FILENO);
        ::close(nowhere);
    }
    ~QuietStdout()
    {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

// The value at fraction `at` (0.5 the median) of the sorted values, between neighbours.
double quantile(std::vector<double> values, double at)
{
    std::sort(values.begin(), values.end());
    const double position = at * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(position);
    const auto above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (position - static_cast<double>(below));
}

int run(int wakes, int entries)
{
    bench::setDesktopEnvironment();
    EmulatedUsb usb;
    const std::vector<DeviceId> devices{usb.plug(), usb.plug()};
    testsupport::TemporaryHome home;
    const fs::path folder = home.autostart();
    fs::create_directories(folder);
    bench::writeUnrelatedEntries(folder, 0, entries);
    std::optional<QuietStdout> quiet(std::in_place);
    testsupport::PrivateSystemBus bus;
    bus.startLogind();
    quiet.reset();
    const auto before = bus.connections();

    testsupport::ChildProcess agent({QLX_AGENT});
    // Its first pass writes both (and brings the folder into the page cache for everyone).
    waitFor("the first writes", agent.pid(), std::chrono::seconds(120), [&] {
        return writesTo(usb, devices[0]).size() == 1 && writesTo(usb, devices[1]).size() == 1;
    });
    waitFor("the agent on the bus", agent.pid(), std::chrono::seconds(20), [&] { return agentListens(bus, before); });
    waitFor("the agent idle", agent.pid(), std::chrono::seconds(60), [&] { return idle(agent.pid(), usb, devices); });

    std::printf("started %s\n", bench::moment().c_str());
    std::printf("resume to both QLX-MV26 written, the real agent on the emulated bus, %d unrelated autostart "
                "entries; bare C: two passes over the same folder, in turns with the wakes, all under umockdev's "
                "preload\n(1) the same reading without the preload: the agent's query twice (login_item_latency "
                "--query) and the bare reader's two passes, processor time\n",
                entries);
    std::printf("%5s %10s %10s %8s %10s %10s %7s %7s %12s %12s %7s\n", "wake", "suite ms", "suite cpu", "reads",
                "bare ms", "bare cpu", "ratio", "cpu", "query cpu(1)", "bare cpu(1)", "ratio");
    std::vector<Turn> turns;
    // Wake 0 is a warm-up, not counted.
    for (int wake = 0; wake <= wakes; ++wake) {
        Turn turn;
        const auto wakeOnce = [&] {
            const std::size_t written = writesTo(usb, devices[0]).size();
            const double cpuBefore = processorMillis(agent.pid());
            const long long readsBefore = readCalls(agent.pid());
            const auto woken = Clock::now();
            bus.emitPrepareForSleep(false);
            waitFor("a wake's writes", agent.pid(), std::chrono::seconds(120), [&] {
                return writesTo(usb, devices[0]).size() > written && writesTo(usb, devices[1]).size() > written;
            });
            waitFor("the agent idle", agent.pid(), std::chrono::seconds(60),
                    [&] { return idle(agent.pid(), usb, devices); });
            turn.suiteCpuMs = processorMillis(agent.pid()) - cpuBefore;
            turn.suiteReads = readCalls(agent.pid()) - readsBefore;
            const auto last = std::max(writesTo(usb, devices[0]).back(), writesTo(usb, devices[1]).back());
            turn.suiteMs = std::chrono::duration<double, std::milli>(last - woken).count();
            if (writesTo(usb, devices[0]).size() != written + 1 || writesTo(usb, devices[1]).size() != written + 1)
                throw std::runtime_error("a wake wrote a device more than once");
        };
        const auto bareOnce = [&] { std::tie(turn.bareMs, turn.bareCpuMs) = bareTwoPasses(folder, entries); };
        const auto queriesOnce = [&] { turn.queriesCpuMs = withoutPreload(twoQueriesCpu); };
        const auto unwrappedOnce = [&] {
            turn.unwrappedCpuMs = withoutPreload([&] { return bareTwoPasses(folder, entries).second; });
        };
        // Whichever goes second finds the caches as the first left them, so the order alternates.
        if (wake % 2 == 0) {
            wakeOnce();
            bareOnce();
            queriesOnce();
            unwrappedOnce();
        } else {
            bareOnce();
            wakeOnce();
            unwrappedOnce();
            queriesOnce();
        }
        std::printf("%5d %10.1f %10.1f %8lld %10.1f %10.1f %6.2fx %6.2fx %12.1f %12.1f %6.2fx%s\n", wake,
                    turn.suiteMs, turn.suiteCpuMs, turn.suiteReads, turn.bareMs, turn.bareCpuMs,
                    turn.suiteMs / turn.bareMs, turn.suiteCpuMs / turn.bareCpuMs, turn.queriesCpuMs, turn.unwrappedCpuMs,
                    turn.queriesCpuMs / turn.unwrappedCpuMs, wake == 0 ? "  (warm-up)" : "");
        if (wake > 0)
            turns.push_back(turn);
    }

    const auto of = [&](const auto& figure, double at = 0.5) {
        std::vector<double> values;
        for (const Turn& turn : turns)
            values.push_back(figure(turn));
        return quantile(values, at);
    };
    // Beside the ratio of the medians, the median of the turns' own ratios, which a change of load
    // between turns moves less, and their quartiles, which say how firm it is.
    const auto figures = [&](const char* what, double Turn::*suite, double Turn::*bare) {
        const double ofSuite = of([&](const Turn& turn) { return turn.*suite; });
        const double ofBare = of([&](const Turn& turn) { return turn.*bare; });
        const auto ratio = [&](const Turn& turn) { return turn.*suite / turn.*bare; };
        std::printf("%s: suite %.1f ms, bare %.1f ms, ratio %.2fx; the turns' ratios: median %.2fx, quartiles "
                    "%.2f-%.2f\n",
                    what, ofSuite, ofBare, ofSuite / ofBare, of(ratio), of(ratio, 0.25), of(ratio, 0.75));
    };
    // The agent reads each entry file with one call: fewer than that for each device means a wake
    // no longer works the setting out afresh for every device it writes.
    const long long fewest =
        std::min_element(turns.begin(), turns.end(), [](const Turn& one, const Turn& other) {
            return one.suiteReads < other.suiteReads;
        })->suiteReads;
    if (fewest < 2LL * entries)
        std::printf("NOTE: a wake made only %lld read calls for two devices and %d entries: the folder was not read "
                    "for each device\n",
                    fewest, entries);
    std::printf("ended %s\nmedian of %d wakes\n", bench::moment().c_str(), wakes);
    figures("wake to both written", &Turn::suiteMs, &Turn::bareMs);
    figures("processor time", &Turn::suiteCpuMs, &Turn::bareCpuMs);
    figures("(1) processor time without the preload", &Turn::queriesCpuMs, &Turn::unwrappedCpuMs);
    std::printf("the agent's processor time is the kernel's count, in ticks of %.0f ms\n",
                1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)));
    std::printf("goal: each of the wake's two reads as cheap as a bare reader's, ratio near 1.00x\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    emulated_usb_require_preload(argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    stopOnInterruption();
    const int wakes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int entries = argc > 2 ? std::max(0, std::atoi(argv[2])) : 100000;
    try {
        return run(wakes, entries);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "resume_latency: %s\n", failure.what());
        return 1;
    }
}
