// The running process on Linux: its bundle, and the system's kill and sleep.
#pragma once

#include <platform/backend/ProcessServices.h>

namespace platform::host {

class LinuxProcess final : public backend::ProcessServices {
public:
    std::string mainBundlePath() override;
    int kill(pid_t pid, int signal) override;
    unsigned int sleep(unsigned int seconds) override;
};

}  // namespace platform::host
