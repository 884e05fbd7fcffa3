#include "session/LinuxWorkspace.h"

#include "session/BundleLayout.h"
#include "session/DetachedLaunch.h"
#include "session/RunningBundles.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace platform::host {

LinuxWorkspace::LinuxWorkspace(DescriptorWatcher& watcher) : watcher_(watcher) {}

LinuxWorkspace::~LinuxWorkspace() = default;

bool LinuxWorkspace::openFile(const std::string& path)
{
    const BundleLayout bundle = BundleLayout::of(path);
    if (!bundle.isBundle)
        return false;
    // /proc names a running program's folder with links resolved; so must we, to recognise it.
    char resolved[PATH_MAX];
    if (!::realpath(bundle.folder.c_str(), resolved))
        return false;
    const auto running = runningBundles();
    if (std::any_of(running.begin(), running.end(), [&](const auto& each) { return each.path == resolved; }))
        return true;
    return launchDetached(bundle.executable);
}

std::vector<backend::LaunchedApplication> LinuxWorkspace::launchedApplications()
{
    return runningBundles();
}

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
