/*
 * Starts a child process with its standard output on a pipe and reads that pipe up to a deadline.
 * start() makes the pipe and the child, then hands pid and read end to an object that owns both.
 * Destroying it closes the pipe and reaps the child, or passes the pid on if the child still runs.
 */
#include "rights/PrivilegedToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace platform::host {

bool PrivilegedToolProcess::start(const std::vector<std::string>& argv, Unfinished unfinished,
                                  std::unique_ptr<backend::PrivilegedToolRun>& run)
{
    if (argv.empty())
        return false;
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of the child; the dup2 action below gives it a copy without
    // that flag as standard output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, the reader would never see end of file.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return false;
    }
    run = std::make_unique<PrivilegedToolProcess>(pid, pipeFds[0], std::move(unfinished));
    return true;
}

PrivilegedToolProcess::PrivilegedToolProcess(pid_t pid, int output, Unfinished unfinished)
    : pid_(pid), output_(output), unfinished_(std::move(unfinished))
{
}

PrivilegedToolProcess::~PrivilegedToolProcess()
{
    close(output_);
    int status = 0;
    // 0 means still running; waiting here could block for as long as the tool runs.
    if (waitpid(pid_, &status, WNOHANG) == 0 && unfinished_)
        unfinished_(pid_);
}

std::size_t PrivilegedToolProcess::read(char* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Rounded up, so that 0.4 ms left still polls for 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd ready{output_, POLLIN, 0};
        // The cap keeps the value within int: 150 s left takes polls of 60, 60 and 30 s.
        const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (polled < 0 && errno != EINTR)
            return 0;
        if (polled <= 0)
            continue;  // interrupted or timed out: the deadline is looked at again above
        const ssize_t got = ::read(output_, buffer, size);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 stands for end of file as well as a read error.
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

}  // namespace platform::host
