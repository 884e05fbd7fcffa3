// The clock that settle times and re-bind retries are counted on, and that arms their timers. The
// programs run on the system's monotonic clock; a test moves a clock of its own by hand, so that
// "not yet" and "now" are states it sets rather than waits it hopes are long enough.
#pragma once

#include <chrono>

namespace platform::host {

class MonotonicClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~MonotonicClock() = default;

    virtual time_point now() const = 0;
    // Makes the timerfd `fd` readable once now() has reached `when`, in place of whatever it was
    // armed for; a time already past makes it readable at once.
    virtual void wakeAt(int fd, time_point when) = 0;
    // Nothing more for `fd`: it is disarmed, and may be closed.
    virtual void cancel(int fd) = 0;
    // Blocks until now() has reached `when`, for the few waits made off the main loop.
    virtual void sleepUntil(time_point when) = 0;
};

// CLOCK_MONOTONIC, as steady_clock and the timerfds count it. It holds no state.
MonotonicClock& systemMonotonicClock();

}  // namespace platform::host
