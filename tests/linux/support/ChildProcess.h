// A helper program the test starts and always ends again: SIGTERM, then SIGKILL if it lingers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    // Runs argv[0] (a path, no shell) with the test's environment.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Sends SIGTERM and reaps it; returns its wait status, or -1 if it had to be killed.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Lets it end by itself within `limit`, then stops it; its wait status, or -1 as for stop.
    int join(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
};

// True once the process `pid` has ended (any process, not only a child); false after `limit`.
bool waitForExit(pid_t pid, std::chrono::milliseconds limit);

}  // namespace testsupport
