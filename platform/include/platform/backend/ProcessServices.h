// The running process and its POSIX neighbours.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::backend {

class ProcessServices {
public:
    virtual ~ProcessServices() = default;

    // The bundle folder holding this program's executable.
    virtual std::string mainBundlePath() = 0;
    virtual int kill(pid_t pid, int signal) = 0;
    virtual unsigned int sleep(unsigned int seconds) = 0;
};

}  // namespace platform::backend
