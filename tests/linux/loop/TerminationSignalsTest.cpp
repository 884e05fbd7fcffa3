// SIGTERM and SIGINT on the windowless program's loop, in this process, with the signal raised while
// held back so that it is pending at a chosen wake-up: nothing here waits for a signal to arrive.
// Outside the loop's sleep they keep their default action (a device request ends on the spot), and
// a wake-up that brings one runs nothing but the way out.
#include "loop/PollEventLoop.h"
#include "loop/TerminationSignals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>

namespace {

using platform::host::PollEventLoop;
using platform::host::TerminationSignals;

bool blocked(int signal)
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

bool pending(int signal)
{
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, signal) == 1;
}

// The thread's mask as it was, whatever the test did to it.
class KeptSignalMask {
public:
    KeptSignalMask() { pthread_sigmask(SIG_BLOCK, nullptr, &saved_); }
    ~KeptSignalMask() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    KeptSignalMask(const KeptSignalMask&) = delete;
    KeptSignalMask& operator=(const KeptSignalMask&) = delete;

private:
    sigset_t saved_{};
};

// A descriptor that is ready whenever the test makes it so, and a handler that notes what it saw.
class ReadyPipe {
public:
    explicit ReadyPipe(PollEventLoop& loop) : loop_(loop)
    {
        if (::pipe(fds_.data()) != 0)
            ADD_FAILURE() << "no pipe";
        watch_ = loop_.watch(fds_[0], POLLIN, [this](short) {
            char byte;
            [[maybe_unused]] const ssize_t got = ::read(fds_[0], &byte, 1);
            ++handled;
            termBlockedInHandler = blocked(SIGTERM) || blocked(SIGINT);
        });
    }
    ~ReadyPipe()
    {
        loop_.unwatch(watch_);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    ReadyPipe(const ReadyPipe&) = delete;
    ReadyPipe& operator=(const ReadyPipe&) = delete;

    void makeReady() { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }

    int handled = 0;
    bool termBlockedInHandler = true;

private:
    PollEventLoop& loop_;
    std::array<int, 2> fds_{-1, -1};
    int watch_ = 0;
};

TEST(TerminationSignals, OnlyTheSleepHoldsThemBackAndAWakeUpThatBringsOneRunsNothingElse)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        const KeptSignalMask kept;
        PollEventLoop loop;
        int ended = 0;
        TerminationSignals signals(loop, [&] { ++ended; });
        signals.blockOnlyWhileWaiting();
        ReadyPipe work(loop);

        // An ordinary wake-up: its handler, a pass over the devices say, runs with them let through,
        // and so does whatever follows it.
        for (int pass = 1; pass <= 2; ++pass) {
            work.makeReady();
            ASSERT_TRUE(loop.waitForEvents(std::chrono::milliseconds(0)));
            EXPECT_EQ(work.handled, pass);
            EXPECT_FALSE(work.termBlockedInHandler) << "held back during the pass of wake-up " << pass;
            EXPECT_FALSE(blocked(SIGTERM) || blocked(SIGINT)) << "still held back after wake-up " << pass;
        }
        EXPECT_EQ(ended, 0);

        // The signal comes during the sleep (held back, so pending) together with more work.
        work.makeReady();
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        pthread_sigmask(SIG_BLOCK, &one, nullptr);
        ASSERT_EQ(::raise(signal), 0);
        ASSERT_TRUE(pending(signal));
        ASSERT_TRUE(loop.waitForEvents(std::chrono::milliseconds(0)));
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(work.handled, 2) << "work of the wake-up that brought the signal was started";
        EXPECT_FALSE(pending(signal)) << "taken, not left for later";
        // Held back from here on: the way out is the program's ordinary one.
        EXPECT_TRUE(blocked(signal));
    }
}

}  // namespace
