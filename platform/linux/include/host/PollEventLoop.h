// The main loop of a windowless program: poll(2) over the watched descriptors and nothing else, so
// an idle program never wakes up.
#pragma once

#include <host/DescriptorWatcher.h>
#include <platform/backend/EventLoop.h>

#include <map>
#include <vector>

namespace platform::host {

class PollEventLoop final : public backend::EventLoop, public DescriptorWatcher {
public:
    PollEventLoop();
    ~PollEventLoop() override;
    PollEventLoop(const PollEventLoop&) = delete;
    PollEventLoop& operator=(const PollEventLoop&) = delete;

    bool waitForEvents(std::optional<std::chrono::milliseconds> timeout) override;
    void wakeUp() override;

    int watch(int fd, short events, Handler handler) override;
    void changeEvents(int id, short events) override;
    void unwatch(int id) override;

    // How many times poll returned; for the idle wake-up measurements.
    unsigned long wakeUps() const { return wakeUps_; }

private:
    struct Watch {
        int fd;
        short events;
        Handler handler;
    };
    int wakeFd_ = -1;  // an eventfd: wakeUp() from a handler or a signal handler ends the wait
    int nextId_ = 1;
    std::map<int, Watch> watches_;
    unsigned long wakeUps_ = 0;
};

}  // namespace platform::host
