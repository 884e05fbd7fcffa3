// The agent's part of starting and listing bundles: it does neither (the utility starts it, and the
// utility and the uninstaller look for it), so it carries no reading of /proc and no launch, some
// 3.5 kB it would map all session long. A program that starts asking still gets an answer: none
// started, none running.
#include "session/LinuxWorkspace.h"

namespace platform::host {

bool LinuxWorkspace::openFile(const std::string&)
{
    return false;
}

std::vector<backend::LaunchedApplication> LinuxWorkspace::launchedApplications()
{
    return {};
}

}  // namespace platform::host
