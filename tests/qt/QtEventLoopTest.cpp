// The run loop's waits on Qt's loop: descriptors, time-outs and wake-ups.
#include <qt/QtEventLoop.h>

#include <QTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace {

using platform::qt::QtEventLoop;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct EventFd {
    EventFd() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventFd() { close(fd); }
    void post() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
    }
    void drain() const
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
    }
    int fd;
};

// Waits until `done` or the time is up; each wait is one pass of the run loop.
template <typename Done>
int passesUntil(QtEventLoop& loop, Done done, std::chrono::milliseconds limit = 2000ms)
{
    const auto giveUp = Clock::now() + limit;
    int passes = 0;
    while (!done() && Clock::now() < giveUp) {
        EXPECT_TRUE(loop.waitForEvents(100ms));
        ++passes;
    }
    return passes;
}

}  // namespace

TEST(QtEventLoop, AReadyDescriptorReachesItsHandlerOnlyWhileWatchedForThatEvent)
{
    QtEventLoop loop;
    EventFd ready;
    int calls = 0;
    short seen = 0;
    const int id = loop.watch(ready.fd, POLLIN, [&](short revents) {
        ++calls;
        seen = revents;
        ready.drain();
    });
    ready.post();
    passesUntil(loop, [&] { return calls > 0; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, POLLIN);

    loop.changeEvents(id, 0);
    ready.post();
    loop.waitForEvents(50ms);
    EXPECT_EQ(calls, 1);
    loop.changeEvents(id, POLLIN);
    passesUntil(loop, [&] { return calls > 1; });
    EXPECT_EQ(calls, 2);

    loop.unwatch(id);
    ready.post();
    loop.waitForEvents(50ms);
    EXPECT_EQ(calls, 2);
}

TEST(QtEventLoop, AHandlerMayUnwatchItselfAndAWriteWatchSeesPollout)
{
    QtEventLoop loop;
    EventFd ready;
    int calls = 0;
    int id = 0;
    id = loop.watch(ready.fd, POLLOUT, [&](short revents) {
        EXPECT_EQ(revents, POLLOUT);
        ++calls;
        loop.unwatch(id);
    });
    passesUntil(loop, [&] { return calls > 0; });
    loop.waitForEvents(20ms);
    EXPECT_EQ(calls, 1);
}

TEST(QtEventLoop, AnIdleWaitSleepsUntilItsTimeoutOrUntilAWakeUp)
{
    QtEventLoop loop;
    // A pass may end early for Qt's own pending events, but an idle loop must not spin.
    auto start = Clock::now();
    int passes = 0;
    for (auto left = 300ms; left > 0ms;
         left = std::chrono::ceil<std::chrono::milliseconds>(start + 300ms - Clock::now())) {
        EXPECT_TRUE(loop.waitForEvents(left));
        ++passes;
    }
    EXPECT_LE(passes, 5);
    EXPECT_LT(Clock::now() - start, 1500ms);

    // A wake-up posted from inside the loop (a signalled source) ends an unlimited wait.
    QTimer::singleShot(30, [&] { loop.wakeUp(); });
    start = Clock::now();
    EXPECT_TRUE(loop.waitForEvents(std::nullopt));
    EXPECT_LT(Clock::now() - start, 1500ms);
}
