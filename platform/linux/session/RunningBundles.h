// The current user's running programs whose executable lies directly in a *.app bundle folder,
// from /proc.
#pragma once

#include <platform/backend/Workspace.h>

#include <vector>

namespace platform::host {

// One record per process, by rising pid; path is the bundle folder as the kernel names it.
std::vector<backend::LaunchedApplication> runningBundles();

}  // namespace platform::host
