/*
 * Runs a helper program with its standard output on a pipe and gathers what it prints until the
 * pipe closes or the time limit passes. One deadline covers both the reading and the wait for its
 * end; a program that outlasts it is killed and reaped, and its output dropped. commandOutput is a
 * stricter view of commandResult that also turns away a non-zero exit status.
 */
#include "CommandOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

// Closes the descriptor on every way out.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

std::optional<std::string> commandOutput(const std::vector<std::string>& argv, std::chrono::milliseconds limit)
{
    const std::optional<CommandResult> result = commandResult(argv, limit);
    if (!result || result->exitStatus != 0)
        return std::nullopt;
    return result->output;
}

std::optional<CommandResult> commandResult(const std::vector<std::string>& argv, std::chrono::milliseconds limit)
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        return std::nullopt;
    Descriptor reading{ends[0]};
    Descriptor writing{ends[1]};

    std::vector<char*> args;
    for (const std::string& each : argv)
        args.push_back(const_cast<char*>(each.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec, but the copy dup2 makes is not, so the program keeps the
    // pipe only as its standard output.
    posix_spawn_file_actions_adddup2(&actions, writing.fd, STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // A spawned program would otherwise inherit the calling thread's blocked signals; it starts
    // with none blocked.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(writing.fd);
    // While this process held a writing end, read could never report end of file. The -1 keeps
    // Descriptor from closing the same number twice.
    writing.fd = -1;
    if (failed)
        return std::nullopt;

    std::string output;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd watch{reading.fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        std::array<char, 65536> chunk{};
        const ssize_t got = ::read(reading.fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            ended = true;
        else
            output.append(chunk.data(), static_cast<std::size_t>(got));
    }
    // Its output may end before it does; it still gets only what is left of the limit.
    int status = 0;
    pid_t reaped = 0;
    while (ended && (reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Reached with reaped at 0 when the output or the program outlasted the limit. The blocking
    // wait after SIGKILL leaves no zombie, and clearing `ended` drops a status that arrives only
    // now.
    if (reaped != pid) {
        ended = false;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!ended || !WIFEXITED(status))
        return std::nullopt;
    return CommandResult{WEXITSTATUS(status), std::move(output)};
}

}  // namespace testsupport
