// A one-shot timer on the main loop: a timerfd, armed only while there is something to wait for,
// so that an idle program never wakes up for it.
#pragma once

#include <host/DescriptorWatcher.h>

#include <chrono>
#include <functional>

namespace platform::host {

class MonotonicTimer {
public:
    using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as the timerfd counts

    MonotonicTimer(DescriptorWatcher& watcher, std::function<void()> fired);
    ~MonotonicTimer();
    MonotonicTimer(const MonotonicTimer&) = delete;
    MonotonicTimer& operator=(const MonotonicTimer&) = delete;

    // Replaces whatever was armed before; a time already past fires on the next loop pass.
    void armAt(Clock::time_point when);
    void disarm();

private:
    DescriptorWatcher& watcher_;
    std::function<void()> fired_;
    int fd_ = -1;
    int watch_ = 0;
};

}  // namespace platform::host
