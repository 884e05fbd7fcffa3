// SIGTERM and SIGINT as events of the main loop (a signalfd), so that ending the program runs the
// ordinary shutdown on the main thread instead of dying in the middle of a device request.
#pragma once

#include <host/DescriptorWatcher.h>

#include <functional>

namespace platform::host {

class TerminationSignals {
public:
    // Blocks both signals for the process; call before any other thread exists.
    TerminationSignals(DescriptorWatcher& watcher, std::function<void()> terminate);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    DescriptorWatcher& watcher_;
    std::function<void()> terminate_;
    int fd_ = -1;
    int watch_ = -1;
};

}  // namespace platform::host
