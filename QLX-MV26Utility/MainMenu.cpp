// The utility's main interface: its delegate, its window and the DRC radio matrix.
#include "DRCUtilityAppDelegate.h"

#include <memory>

void NSApplicationLoadMainInterface(NSApplication* application)
{
    auto* delegate = application->keep(std::make_unique<DRCUtilityAppDelegate>());
    auto* window = application->keep(std::make_unique<NSWindow>("QLX-MV26 Utility", 420, 120));
    // Column 0 is DRC value 0, which holds while Tolvane is a login item; column 1 is DRC value 1.
    auto* matrixDRC = application->keep(std::make_unique<NSMatrix>(
        window, 1, 2,
        std::vector<std::string>{"DRC 0: Tolvane sets it at login, on plug-in and after sleep",
                                 "DRC 1: Tolvane does not start at login"}));
    matrixDRC->setTarget(delegate, &DRCUtilityAppDelegate::clickRadio);
    delegate->setWindow(window);
    delegate->setMatrixDRC(matrixDRC);
    application->setDelegate(delegate);
    window->makeKeyAndOrderFront(nullptr);
}
