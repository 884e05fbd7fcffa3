/*
 * Starts a helper program for a test and sees to it that it is ended and reaped. The constructor
 * spawns it and keeps its pid; stop() and join() both wait through reapWithin(), and join() falls
 * back on stop() when time runs out. Both then set pid_ to -1, so a later call, the destructor's
 * included, cannot signal another process that has been given the same number. waitForExit()
 * stands apart and can watch a process that is no child.
 */
#include "ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& each : argv)
        args.push_back(const_cast<char*>(each.c_str()));
    args.push_back(nullptr);
    // The test process may have SIGTERM blocked (the windowless runtime does that); helpers must not.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const int failed = posix_spawn(&pid_, args[0], nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed)
        throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess()
{
    stop();
}

namespace {

// The wait status once `pid` ended within `limit`; nothing if it is still running.
std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds limit)
{
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR))
            return status;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    auto status = reapWithin(pid_, grace);
    if (!status) {
        ::kill(pid_, SIGKILL);
        // This second wait only collects the killed process; its status is dropped, so the caller
        // gets -1 whenever SIGTERM was not enough.
        reapWithin(pid_, std::chrono::seconds(10));
    }
    pid_ = -1;
    return status.value_or(-1);
}

int ChildProcess::join(std::chrono::milliseconds limit)
{
    if (pid_ <= 0)
        return -1;
    if (const auto status = reapWithin(pid_, limit)) {
        pid_ = -1;
        return *status;
    }
    return stop();
}

bool waitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    // waitpid works only for children, while a pidfd becomes readable when any process ends. ESRCH
    // means that the process has already gone, which counts as ended.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd watch{fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(limit.count()));
    ::close(fd);
    return ready == 1;
}

}  // namespace testsupport
