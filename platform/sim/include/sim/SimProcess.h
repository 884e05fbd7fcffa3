// The simulated process: where it runs from, the signals it sends and how long it slept.
#pragma once

#include <platform/backend/EventLoop.h>
#include <platform/backend/ProcessServices.h>
#include <sim/SimPrivileges.h>

#include <vector>

namespace platform::sim {

struct SentSignal {
    pid_t pid;
    int signal;
};

class SimProcess final : public backend::ProcessServices {
public:
    explicit SimProcess(SimClock& clock) : clock_(clock) {}
    void setMainBundlePath(std::string path) { mainBundlePath_ = std::move(path); }
    const std::vector<SentSignal>& signals() const { return signals_; }
    unsigned int secondsSlept() const { return secondsSlept_; }

    std::string mainBundlePath() override { return mainBundlePath_; }
    int kill(pid_t pid, int signal) override;
    unsigned int sleep(unsigned int seconds) override;

private:
    SimClock& clock_;
    std::string mainBundlePath_ = "/sim/bin";
    std::vector<SentSignal> signals_;
    unsigned int secondsSlept_ = 0;
};

// Nothing happens in the simulated world unless the test makes it happen, so waiting ends the run.
class SimEventLoop final : public backend::EventLoop {
public:
    bool waitForEvents(std::optional<std::chrono::milliseconds>) override { return false; }
    void wakeUp() override {}
};

}  // namespace platform::sim
