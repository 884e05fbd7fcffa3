// The uninstaller's main interface: its delegate, and a window that stays out of the way.
#include "QLX_MV26UninstallerAppDelegate.h"

#include <memory>

void NSApplicationLoadMainInterface(NSApplication* application)
{
    auto* delegate = application->keep(std::make_unique<QLX_MV26UninstallerAppDelegate>());
    auto* window = application->keep(std::make_unique<NSWindow>("VELQOR QLX-MV26 Utility Uninstaller", 480, 120));
    delegate->setWindow(window);
    application->setDelegate(delegate);
}
