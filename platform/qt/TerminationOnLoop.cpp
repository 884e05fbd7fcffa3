#include <qt/TerminationOnLoop.h>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform::qt {

namespace {

// Read by the handler, so a plain int set before the handler is installed: one per process.
int signalledFd = -1;

void noteSignal(int)
{
    const int saved = errno;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalledFd, &one, sizeof one);
    errno = saved;
}

}  // namespace

TerminationOnLoop::TerminationOnLoop(host::DescriptorWatcher& watcher, std::function<void()> terminate)
    : watcher_(watcher), terminate_(std::move(terminate))
{
    signalledFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without the descriptor the signals keep their default action rather than being lost.
    if (signalledFd < 0)
        return;
    watch_ = watcher_.watch(signalledFd, POLLIN, [this](short) {
        std::uint64_t count = 0;
        if (::read(signalledFd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && terminate_)
            terminate_();
    });
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

TerminationOnLoop::~TerminationOnLoop()
{
    if (signalledFd < 0)
        return;
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    watcher_.unwatch(watch_);
    ::close(signalledFd);
    signalledFd = -1;
}

}  // namespace platform::qt
