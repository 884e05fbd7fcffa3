// The main loop of a windowless program: poll(2) over the watched descriptors and nothing else, so
// an idle program never wakes up.
#pragma once

#include "loop/DescriptorWatcher.h"
#include <platform/backend/EventLoop.h>

#include <signal.h>

#include <functional>
#include <vector>

namespace platform::host {

class PollEventLoop final : public backend::EventLoop, public DescriptorWatcher {
public:
    PollEventLoop();
    ~PollEventLoop() override;
    PollEventLoop(const PollEventLoop&) = delete;
    PollEventLoop& operator=(const PollEventLoop&) = delete;

    bool waitForEvents(std::optional<std::chrono::milliseconds> timeout) override;
    // Ends the current or next wait; from a handler of the wait that runs it, it ends none, as the
    // run loop looks at its sources before it waits again.
    void wakeUp() override;

    int watch(int fd, short events, Handler handler) override;
    void changeEvents(int id, short events) override;
    void unwatch(int id) override;

    // `signals` are blocked only while the loop sleeps in poll, so that elsewhere (a device request
    // included) they keep their default action and end the program on the spot. One that came
    // during the sleep is handed to `taken` as that wake-up's only event, with `signals` still
    // blocked: the program can then leave through its ordinary way out. Call before waiting.
    void blockOnlyWhileWaiting(const sigset_t& signals, std::function<void()> taken);

    // How many times poll returned; for the idle wake-up measurements.
    unsigned long wakeUps() const { return wakeUps_; }

private:
    bool heldSignalPending() const;

    struct Watch {
        int id;
        int fd;
        short events;
        Handler handler;
    };
    Watch* find(int id);
    bool holding_ = false;
    sigset_t held_{};
    std::function<void()> taken_;
    int wakeFd_ = -1;  // an eventfd: wakeUp() from a handler or a signal handler ends the wait
    bool dispatching_ = false;  // running the handlers of this wait's events
    int nextId_ = 1;
    std::vector<Watch> watches_;  // by rising id: a new watch goes last
    unsigned long wakeUps_ = 0;
};

}  // namespace platform::host
