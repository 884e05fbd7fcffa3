// The machine the uninstaller usually meets: the suite installed, the utility and the agent
// running, and the agent a login item.
#pragma once

#include "InstallPaths.h"

#include <AppKit/AppKit.h>
#include <sim/World.h>

#include <string>

namespace uninstallertest {

struct InstalledSuite {
    pid_t utility = 0;
    pid_t agent = 0;
};

inline InstalledSuite installSuite(platform::sim::World& world)
{
    world.workspace().addFile(INSTALLDIR);
    world.workspace().addFile(UTILITYAPP);
    world.workspace().addFile(STARTUPAPP);
    world.loginItems().add(STARTUPAPP);
    InstalledSuite suite;
    suite.utility = world.workspace().launch(UTILITYAPP);
    suite.agent = world.workspace().launch(STARTUPAPP);
    return suite;
}

// What rm would do once it has run.
inline void removeInstallFolder(platform::sim::World& world)
{
    world.workspace().removeTree(INSTALLDIR);
}

inline int runUninstaller()
{
    return NSApplicationMain(0, nullptr);
}

}  // namespace uninstallertest
