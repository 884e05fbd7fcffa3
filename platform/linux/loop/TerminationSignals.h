// SIGTERM and SIGINT for a windowless program. While its loop sleeps they are loop events (a
// signalfd), so that an idle program leaves through its ordinary way out; while it works, a device
// request included, they keep their default action, so that the program ends at once and starts
// nothing more. The kernel then ends its pending URBs and releases its interfaces.
#pragma once

#include "loop/PollEventLoop.h"

#include <functional>

namespace platform::host {

class TerminationSignals {
public:
    // Blocks both signals; call before any other thread exists, so that every thread started from
    // here on (libusb's event thread) keeps them blocked for good and never takes one.
    TerminationSignals(PollEventLoop& loop, std::function<void()> terminate);
    // From here on the main thread blocks them only while the loop sleeps.
    void blockOnlyWhileWaiting();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void take();

    PollEventLoop& loop_;
    std::function<void()> terminate_;
    int fd_ = -1;
    int watch_ = -1;
};

}  // namespace platform::host
