#include "session/LinuxWorkspace.h"

#include <sys/stat.h>

namespace platform::host {

LinuxWorkspace::LinuxWorkspace(DescriptorWatcher& watcher) : watcher_(watcher) {}

LinuxWorkspace::~LinuxWorkspace() = default;

bool LinuxWorkspace::fileExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

void LinuxWorkspace::watchWake(backend::WakeObserver* observer)
{
    // Subscribed before the observer is set: the pass that follows a subscription covers any resume
    // heard while it was being made.
    if (observer)
        listenForWakes();
    observer_ = observer;
}

void LinuxWorkspace::listenForWakes()
{
    if (wake_)
        return;
    wake_ = std::make_unique<LogindWakeWatch>(watcher_, [this] {
        if (observer_)
            observer_->systemDidWake();
    });
    wake_->waitUntilSubscribed(kSubscribeLimit);
}

}  // namespace platform::host
