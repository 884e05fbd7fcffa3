#include "loop/TerminationSignals.h"

#include "loop/TerminationSet.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform::host {

TerminationSignals::TerminationSignals(PollEventLoop& loop, std::function<void()> terminate)
    : loop_(loop), terminate_(std::move(terminate))
{
    const sigset_t set = terminationSet();
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        // Without the descriptor the signals keep their default action rather than being lost.
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    // Only there to end the sleep: the loop hands a pending signal to take() before any handler.
    watch_ = loop_.watch(fd_, POLLIN, [this](short) { take(); });
}

void TerminationSignals::blockOnlyWhileWaiting()
{
    if (fd_ >= 0)
        loop_.blockOnlyWhileWaiting(terminationSet(), [this] { take(); });
}

void TerminationSignals::take()
{
    signalfd_siginfo info{};
    bool received = false;
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        received = true;
    if (received && terminate_)
        terminate_();
}

TerminationSignals::~TerminationSignals()
{
    if (watch_ >= 0)
        loop_.unwatch(watch_);
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace platform::host
