// The demo's emulated device, driven from its terminal as an owner would: the real Tolvane bundle
// beside it (windowless, so no display is needed), each request printed with the program that sent
// it and its value, plug, unplug and resume taken from standard input, and "q" ending it all.
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

// demo_device with its standard input and output on pipes, in a process group of its own with the
// programs it starts. At the end, whatever happened: SIGTERM, which it ends them on, then SIGKILL to
// the whole group for anything left.
class Demo {
public:
    explicit Demo(const std::vector<std::string>& argv)
    {
        std::array<int, 2> in{}, out{};
        if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0)
            return;
        std::vector<char*> args;
        for (const std::string& each : argv)
            args.push_back(const_cast<char*>(each.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Demo()
    {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGTERM);
            // Not reaped until the group is signalled: an unreaped leader keeps its group's id ours.
            siginfo_t info{};
            for (int i = 0; i < 100 && (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_); ++i)
                ::usleep(50'000);
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(input_);
        ::close(output_);
    }
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    void type(const std::string& line) { [[maybe_unused]] const auto sent = ::write(input_, (line + "\n").data(), line.size() + 1); }

    // True once the output so far holds `text`, looking no further than what came after `from`.
    bool shows(const std::string& text, std::size_t from = 0, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (seen_.find(text, from) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char chunk[4096];
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            seen_.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }
    const std::string& seen() const { return seen_; }

    // Its exit status once it ended within a few seconds; -1 otherwise.
    int exitStatus()
    {
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(50'000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool ended_ = false;
    std::string seen_;
};

TEST(DemoDevice, PrintsEachRequestWithItsSenderAndTakesPlugUnplugAndResumeFromTheTerminal)
{
    testsupport::TemporaryHome home;
    Demo demo({QLX_DEMO_DEVICE, QLX_AGENT_EXECUTABLE});
    // No login item: the agent writes "DRC on", through the audio driver's control.
    ASSERT_TRUE(demo.shows("Tolvane via the audio driver's Loudness control -> 001/002: 21 01 00 0a 00 0d 01 00  data 01  "
                           "SET_CUR \"DRC on\""))
        << demo.seen();

    std::size_t mark = demo.seen().size();
    demo.type("n");
    EXPECT_TRUE(demo.shows("plugged in QLX-MV26 001/003 (no Loudness control", mark)) << demo.seen();
    EXPECT_TRUE(demo.shows("Tolvane -> 001/003: 21 01 00 0a 00 0d 01 00  data 01  SET_CUR \"DRC on\"", mark))
        << demo.seen();

    mark = demo.seen().size();
    demo.type("r");
    EXPECT_TRUE(demo.shows("Tolvane -> 001/003: 21 01 00 0a 00 0d 01 00  data 01  SET_CUR \"DRC on\"", mark))
        << "a resume writes again: " << demo.seen();
    EXPECT_TRUE(demo.shows("Tolvane writes \"DRC on\" to the audio driver's Loudness control of 001/002: the driver "
                           "already holds that value and sends the device nothing",
                           mark))
        << demo.seen();

    mark = demo.seen().size();
    demo.type("u");
    EXPECT_TRUE(demo.shows("unplugged QLX-MV26 001/003", mark)) << demo.seen();
    demo.type("q");
    EXPECT_EQ(demo.exitStatus(), 0) << demo.seen();
}

}  // namespace
