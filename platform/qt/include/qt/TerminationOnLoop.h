// SIGTERM and SIGINT for a window program. The handler only writes to an eventfd, which the Qt loop
// watches, so whichever thread the kernel hands the signal to, the program leaves through its
// ordinary way out on its main thread: an open alert is closed, the run ends, and drivers still
// waiting to be bound again get their retries before the process is gone.
#pragma once

#include "loop/DescriptorWatcher.h"

#include <functional>

namespace platform::qt {

class TerminationOnLoop {
public:
    TerminationOnLoop(host::DescriptorWatcher& watcher, std::function<void()> terminate);
    // Gives both signals their default action back.
    ~TerminationOnLoop();
    TerminationOnLoop(const TerminationOnLoop&) = delete;
    TerminationOnLoop& operator=(const TerminationOnLoop&) = delete;

private:
    host::DescriptorWatcher& watcher_;
    std::function<void()> terminate_;
    int watch_ = 0;
};

}  // namespace platform::qt
