// A monotonic clock that moves only when the test moves it. A timer armed on it becomes readable
// (and fires on the main loop's next pass) once the clock has been moved to its time, and never
// because the machine was slow.
#pragma once

#include "loop/MonotonicClock.h"

#include <map>
#include <optional>

namespace emulation {

class ManualClock final : public platform::host::MonotonicClock {
public:
    ManualClock();

    time_point now() const override { return now_; }
    void wakeAt(int fd, time_point when) override;
    void cancel(int fd) override;
    // Nobody else would move the clock: the wait moves it there itself.
    void sleepUntil(time_point when) override;

    void advance(std::chrono::nanoseconds by);
    // Whether some timer waits for a time still to come.
    bool armed() const { return !waiting_.empty(); }
    // The earliest time a timer waits for, if any does.
    std::optional<time_point> nextWake() const;
    // How often a timer was armed (for any time), and made readable because its time had come:
    // what a test waits for to know that the code has acted, or checks to know that it has not.
    unsigned long armings() const { return armings_; }
    unsigned long rung() const { return rung_; }

private:
    void ring(int fd);

    time_point now_;
    unsigned long armings_ = 0;
    unsigned long rung_ = 0;
    std::map<int, time_point> waiting_;  // timerfd -> when
};

}  // namespace emulation
