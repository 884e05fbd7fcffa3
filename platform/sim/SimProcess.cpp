/*
 * Records signals instead of sending them, and sleeps by advancing the simulated clock, which runs
 * whatever falls due.
 */
#include <sim/SimProcess.h>

namespace platform::sim {

int SimProcess::kill(pid_t pid, int signal)
{
    signals_.push_back({pid, signal});
    return 0;
}

unsigned int SimProcess::sleep(unsigned int seconds)
{
    secondsSlept_ += seconds;
    clock_.advance(std::chrono::seconds(seconds));
    return 0;
}

}  // namespace platform::sim
