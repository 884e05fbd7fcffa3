// Starting bundles and listing the running ones: the utility's and the uninstaller's part of the
// workspace (the agent's is AgentWorkspaceLaunches.cpp).
#include "session/LinuxWorkspace.h"

#include "session/BundleLayout.h"
#include "session/DetachedLaunch.h"
#include "session/RunningBundles.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace platform::host {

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

}  // namespace platform::host
