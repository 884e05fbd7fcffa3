// The windowless program's loop and its wake-ups. A wakeUp() from one of a wait's own handlers is
// left out (the run loop looks at its sources before it waits again); every other one must still
// end the wait it is meant for, or a source signalled then would wait for the next event.
#include "loop/PollEventLoop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using platform::host::PollEventLoop;

class Pipe {
public:
    Pipe()
    {
        if (::pipe(fds.data()) != 0)
            ADD_FAILURE() << "no pipe";
    }
    ~Pipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void makeReady() const { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
    void drain() const
    {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(fds[0], &byte, 1);
    }

    std::array<int, 2> fds{-1, -1};
};

// Ends a wait that nothing else ends, so that a lost wake-up fails the test instead of hanging it;
// a wait that ends as it should never meets it.
class Watchdog {
public:
    explicit Watchdog(PollEventLoop& loop) : loop_(loop)
    {
        watch_ = loop_.watch(pipe_.fds[0], POLLIN, [this](short) {
            pipe_.drain();
            barked = true;
        });
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!done_.wait_for(lock, std::chrono::seconds(30), [this] { return stopped_; }))
                pipe_.makeReady();
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        done_.notify_one();
        thread_.join();
        loop_.unwatch(watch_);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    bool barked = false;

private:
    PollEventLoop& loop_;
    Pipe pipe_;
    int watch_ = 0;
    std::mutex mutex_;
    std::condition_variable done_;
    bool stopped_ = false;
    std::thread thread_;
};

TEST(PollEventLoop, OnlyAWakeUpFromTheWaitsOwnHandlersIsLeftOut)
{
    PollEventLoop loop;
    Pipe event;
    Pipe inner;
    int handled = 0;
    int innerHandled = 0;
    const int watch = loop.watch(event.fds[0], POLLIN, [&](short) {
        event.drain();
        ++handled;
        // The run loop signalling a source from here: nothing to wake.
        loop.wakeUp();
        if (handled == 2) {
            // A wait inside a handler (the run loop run again), ended by an event of its own.
            inner.makeReady();
            loop.waitForEvents(std::nullopt);
            loop.wakeUp();
        }
    });
    const int innerWatch = loop.watch(inner.fds[0], POLLIN, [&](short) {
        inner.drain();
        ++innerHandled;
        loop.wakeUp();
    });
    const auto wakeUpEndsTheNextWait = [&] {
        Watchdog watchdog(loop);
        loop.wakeUp();
        loop.waitForEvents(std::nullopt);
        return !watchdog.barked;
    };

    event.makeReady();
    loop.waitForEvents(std::nullopt);
    ASSERT_EQ(handled, 1);
    EXPECT_TRUE(wakeUpEndsTheNextWait()) << "the wake-up after a handler's own was lost";

    event.makeReady();
    loop.waitForEvents(std::nullopt);
    ASSERT_EQ(handled, 2);
    ASSERT_EQ(innerHandled, 1);
    EXPECT_TRUE(wakeUpEndsTheNextWait()) << "the wake-up after a wait inside a handler was lost";
    loop.unwatch(innerWatch);
    loop.unwatch(watch);
}

}  // namespace
