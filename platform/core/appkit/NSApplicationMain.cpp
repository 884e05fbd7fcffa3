// Separate from NSApplication, so that only a program, which defines its main interface, pulls it in.
#include <AppKit/NSApplication.h>

int NSApplicationMain(int, const char*[])
{
    NSApplication* application = NSApp;
    NSApplicationLoadMainInterface(application);
    application->finishLaunching();
    application->run();
    return 0;
}
