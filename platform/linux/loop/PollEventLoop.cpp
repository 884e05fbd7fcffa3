#include "loop/PollEventLoop.h"

#include <sys/eventfd.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform::host {

PollEventLoop::PollEventLoop() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PollEventLoop::~PollEventLoop()
{
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

bool PollEventLoop::waitForEvents(std::optional<std::chrono::milliseconds> timeout)
{
    // A handler may wait in turn (the run loop run again inside it): that wait is woken like any
    // other, and the outer one is back to its own handlers after it.
    struct Restore {
        bool& flag;
        const bool value;
        ~Restore() { flag = value; }
    } restore{dispatching_, dispatching_};
    dispatching_ = false;
    std::vector<pollfd> fds;
    std::vector<int> ids;
    fds.reserve(watches_.size() + 1);
    ids.reserve(watches_.size() + 1);
    fds.push_back({wakeFd_, POLLIN, 0});
    ids.push_back(0);
    for (const Watch& watch : watches_) {
        fds.push_back({watch.fd, watch.events, 0});
        ids.push_back(watch.id);
    }
    const int ms = timeout ? static_cast<int>(std::min<std::int64_t>(timeout->count(), INT32_MAX)) : -1;
    // Back to the mask it had after the sleep, not simply unblocked: a hold on termination taken
    // during work (a driver still to be bound again) outlasts the sleep.
    sigset_t before;
    if (holding_)
        pthread_sigmask(SIG_BLOCK, &held_, &before);
    const int ready = poll(fds.data(), fds.size(), ms);
    const int pollError = errno;
    ++wakeUps_;
    if (holding_) {
        // Taken before any handler runs, so that nothing this wake-up brought starts after it.
        if (heldSignalPending()) {
            taken_();
            return true;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    if (ready < 0)
        return pollError == EINTR;
    if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t drained = read(wakeFd_, &count, sizeof count);
    }
    dispatching_ = true;
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents)
            continue;
        // An earlier handler may have removed this watch.
        const Watch* found = find(ids[i]);
        if (!found)
            continue;
        const Handler handler = found->handler;
        handler(fds[i].revents);
    }
    return true;
}

void PollEventLoop::blockOnlyWhileWaiting(const sigset_t& signals, std::function<void()> taken)
{
    held_ = signals;
    taken_ = std::move(taken);
    holding_ = true;
    pthread_sigmask(SIG_UNBLOCK, &held_, nullptr);
}

bool PollEventLoop::heldSignalPending() const
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&held_, signal) == 1 && sigismember(&pending, signal) == 1)
            return true;
    return false;
}

void PollEventLoop::wakeUp()
{
    // Asked from a handler of this loop's own wait, which returns to the run loop: that looks at its
    // sources before it waits again, so nothing is to be woken, and a write would only cost the next
    // wait a turn of its own.
    if (dispatching_)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

int PollEventLoop::watch(int fd, short events, Handler handler)
{
    const int id = nextId_++;
    watches_.push_back(Watch{id, fd, events, std::move(handler)});
    return id;
}

PollEventLoop::Watch* PollEventLoop::find(int id)
{
    const auto found = std::lower_bound(watches_.begin(), watches_.end(), id,
                                        [](const Watch& watch, int wanted) { return watch.id < wanted; });
    return found != watches_.end() && found->id == id ? &*found : nullptr;
}

void PollEventLoop::changeEvents(int id, short events)
{
    if (Watch* found = find(id))
        found->events = events;
}

void PollEventLoop::unwatch(int id)
{
    if (Watch* found = find(id))
        watches_.erase(watches_.begin() + (found - watches_.data()));
}

}  // namespace platform::host
