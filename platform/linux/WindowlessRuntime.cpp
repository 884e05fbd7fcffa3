// The runtime of a windowless program: the real backends on a poll loop, one thread, and SIGTERM or
// SIGINT ending the application's run like a terminate from the loop when it sleeps, and ending the
// program on the spot when it works.
#include "LinuxBackends.h"
#include "loop/PollEventLoop.h"
#include "loop/TerminationSignals.h"

#include <AppKit/NSApplication.h>
#include <platform/CommandLine.h>

namespace platform {

// No toolkit: nothing but --help and --version.
std::optional<int> takeCommandLine(int argc, const char* argv[])
{
    return answerCommandLine(argc, argv, {});
}

Runtime& runtime()
{
    static host::PollEventLoop loop;
    // Before the backends: threads they start (libusb's event thread) must inherit the blocked mask
    // and keep it, or the kernel hands them a signal that comes while the loop sleeps, and an idle
    // program dies of it instead of leaving through its ordinary way out.
    static host::TerminationSignals signals(loop, [] { NSApp->terminate(nullptr); });
    static Runtime& theRuntime = [&]() -> Runtime& {
        Runtime& made = host::makeLinuxRuntime(loop, loop);
        signals.blockOnlyWhileWaiting();
        return made;
    }();
    return theRuntime;
}

}  // namespace platform
