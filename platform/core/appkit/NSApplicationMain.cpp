// Separate from NSApplication, so that only a program, which defines its main interface, pulls it in.
#include <AppKit/NSApplication.h>
#include <platform/CommandLine.h>

int NSApplicationMain(int argc, const char* argv[])
{
    // Before the runtime exists: --help needs no display, and a wrong argument starts nothing.
    if (const std::optional<int> answered = platform::takeCommandLine(argc, argv))
        return *answered;
    NSApplication* application = NSApp;
    NSApplicationLoadMainInterface(application);
    application->finishLaunching();
    application->run();
    return 0;
}
