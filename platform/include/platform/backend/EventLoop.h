// What the run loop waits on between its sources.
#pragma once

#include <chrono>
#include <optional>

namespace platform::backend {

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Blocks until something may have happened, `timeout` ran out (none: no limit) or wakeUp() was
    // called. Returns false when nothing can happen any more, which ends the run.
    virtual bool waitForEvents(std::optional<std::chrono::milliseconds> timeout) = 0;
    virtual void wakeUp() = 0;
};

}  // namespace platform::backend
