// The utility's main interface: its delegate, its window and the DRC radio matrix.
#include "DRCUtilityAppDelegate.h"

#include <memory>

void NSApplicationLoadMainInterface(NSApplication* application)
{
    auto* delegate = application->keep(std::make_unique<DRCUtilityAppDelegate>());
    // MainMenu.ui lays the window out and titles the cells. Column 0 is DRC value 0, which holds
    // while Tolvane is a login item; column 1 is DRC value 1.
    auto* window = application->keep(NSWindow::fromInterfaceFile("MainMenu"));
    auto* matrixDRC = application->keep(std::make_unique<NSMatrix>(window, "matrixDRC", 1, 2));
    matrixDRC->setTarget(delegate, &DRCUtilityAppDelegate::clickRadio);
    delegate->setWindow(window);
    delegate->setMatrixDRC(matrixDRC);
    application->setDelegate(delegate);
    window->makeKeyAndOrderFront(nullptr);
}
