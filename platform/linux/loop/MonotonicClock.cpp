/*
 * Takes the time from steady_clock and arms timerfds with those same time points as absolute
 * times, so a deadline reckoned from now() needs no conversion to a delay.
 */
#include "loop/MonotonicClock.h"

#include <sys/timerfd.h>

#include <thread>

namespace platform::host {

namespace {

class SystemMonotonicClock final : public MonotonicClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }

    void wakeAt(int fd, time_point when) override
    {
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        // Zero would disarm it: a time at or before the clock's start still has to fire.
        const long long at = since > 0 ? since : 1;
        // The interval stays zero, so the timer expires once per arming.
        itimerspec timer{};
        // Whole seconds and the rest: 2500000000 ns becomes 2 s and 500000000 ns.
        timer.it_value.tv_sec = static_cast<time_t>(at / 1000000000);
        timer.it_value.tv_nsec = static_cast<long>(at % 1000000000);
        ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &timer, nullptr);
    }

    void sleepUntil(time_point when) override { std::this_thread::sleep_until(when); }

    void cancel(int fd) override
    {
        // An all-zero it_value disarms the timer.
        itimerspec off{};
        ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &off, nullptr);
    }
};

}  // namespace

MonotonicClock& systemMonotonicClock()
{
    static SystemMonotonicClock clock;
    return clock;
}

}  // namespace platform::host
