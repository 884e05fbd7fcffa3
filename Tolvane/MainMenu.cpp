// The agent's main interface: its one delegate and nothing on screen.
#include "DRCUtilityAppDelegate.h"

#include <AppKit/AppKit.h>

#include <memory>

void NSApplicationLoadMainInterface(NSApplication* application)
{
    application->setDelegate(application->keep(std::make_unique<DRCUtilityAppDelegate>()));
}
