// A one-shot timer on the main loop: a timerfd, armed only while there is something to wait for,
// so that an idle program never wakes up for it.
#pragma once

#include "loop/DescriptorWatcher.h"
#include "loop/MonotonicClock.h"

#include <chrono>
#include <functional>

namespace platform::host {

class MonotonicTimer {
public:
    using time_point = MonotonicClock::time_point;

    // `clock` says what "when" means and must outlive the timer.
    MonotonicTimer(DescriptorWatcher& watcher, MonotonicClock& clock, std::function<void()> fired);
    ~MonotonicTimer();
    MonotonicTimer(const MonotonicTimer&) = delete;
    MonotonicTimer& operator=(const MonotonicTimer&) = delete;

    // Replaces whatever was armed before; a time already past fires on the next loop pass.
    void armAt(time_point when);
    void disarm();

private:
    DescriptorWatcher& watcher_;
    MonotonicClock& clock_;
    std::function<void()> fired_;
    int fd_ = -1;
    int watch_ = 0;
};

}  // namespace platform::host
