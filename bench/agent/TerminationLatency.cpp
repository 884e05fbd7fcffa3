// How long the real Tolvane bundle takes from SIGTERM to its end while it waits on a device that
// never answers: three silent emulated QLX-MV26, the signal sent once the first request is in
// flight, the end seen through a pidfd. Also counts the requests that started after the signal.
//
//     termination_latency [runs, 20] [agent executable, the build's Tolvane]
#include "ChildProcess.h"
#include "EmulatedUsb.h"
#include "TemporaryHome.h"
#include "emulated_usb.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sums over the devices, since the agent may reach the three in any order.
std::size_t requestsTo(const emulation::EmulatedUsb& usb, const std::vector<emulation::DeviceId>& devices)
{
    std::size_t count = 0;
    for (const auto device : devices)
        count += usb.requests(device).size();
    return count;
}

struct Run {
    // Stays -1 when no end was measured; main leaves such a run out of the times.
    double milliseconds = -1;
    std::size_t lateRequests = 0;
    std::string ending;
};

// Locals are destroyed in reverse order, so the agent goes before the emulated devices and the
// home it runs with.
Run once(const std::string& executable)
{
    testsupport::TemporaryHome home;
    emulation::EmulatedUsb usb;
    std::vector<emulation::DeviceId> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(usb.plug());
        usb.script(silent.back(), {emulation::Answer::Silence, emulation::Answer::Silence});
    }
    testsupport::ChildProcess agent({executable});
    Run run;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (requestsTo(usb, silent) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly one request must have started. None means the ten seconds ran out; with more, the
    // subtraction of one below would count a request from before the signal as late.
    if (requestsTo(usb, silent) != 1) {
        run.ending = "no first request";
        return run;
    }
    // Somewhere inside the first request's one-second time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A pidfd turns readable when the process ends, so poll wakes at that moment and the result is
    // not rounded up to a sleep interval.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, agent.pid(), 0));
    // Taken before the kill, so that the signal's delivery is part of the measured time.
    const auto sent = Clock::now();
    ::kill(agent.pid(), SIGTERM);
    pollfd watch{pidfd, POLLIN, 0};
    const bool ended = ::poll(&watch, 1, 10000) == 1;
    const auto seen = Clock::now();
    ::close(pidfd);
    // Read once the wait is over; the one taken off is the request already in flight when the
    // signal went out.
    run.lateRequests = requestsTo(usb, silent) - 1;
    // Comes after the end time is taken, so collecting the status adds nothing to the latency.
    const int status = agent.join(std::chrono::seconds(1));
    run.milliseconds = ended ? std::chrono::duration<double, std::milli>(seen - sent).count() : -1;
    // The status is compared with -1 first because the wait macros would decode that value as if
    // it were a real status.
    run.ending = !ended ? "still running after 10 s"
                 : status != -1 && WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                 : status != -1 && WIFEXITED(status)   ? "exit " + std::to_string(WEXITSTATUS(status))
                                                       : "killed";
    return run;
}

}  // namespace

int main(int argc, char* argv[])
{
    emulated_usb_require_preload(argv);
    // Zero or a negative count still gives one run.
    const int runs = argc > 1 ? std::max(1, std::stoi(argv[1])) : 20;
    const std::string executable = argc > 2 ? argv[2] : QLX_AGENT;
    std::vector<double> times;
    std::size_t late = 0;
    std::printf("SIGTERM to exit, Tolvane beside three silent emulated QLX-MV26, %d runs\n", runs);
    for (int i = 0; i < runs; ++i) {
        const Run run = once(executable);
        std::printf("run %2d  %8.2f ms  %s  late requests %zu\n", i + 1, run.milliseconds, run.ending.c_str(),
                    run.lateRequests);
        if (run.milliseconds >= 0)
            times.push_back(run.milliseconds);
        late += run.lateRequests;
    }
    // No run gave a time, so there is no front, middle or back to print.
    if (times.empty())
        return 1;
    // The minimum, median and maximum are picked by position. With 20 times the median is index
    // 10, the eleventh smallest, not the mean of the middle two.
    std::sort(times.begin(), times.end());
    std::printf("min %.2f ms  median %.2f ms  max %.2f ms  (%zu of %d ended)  requests after the signal: %zu\n",
                times.front(), times[times.size() / 2], times.back(), times.size(), runs, late);
    return 0;
}
