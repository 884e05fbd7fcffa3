// The runtime of a windowless program: the real backends on a poll loop, one thread, and SIGTERM or
// SIGINT ending the application's run like a terminate from the loop when it sleeps, and ending the
// program on the spot when it works.
#include <host/LinuxBackends.h>
#include <host/PollEventLoop.h>
#include <host/TerminationSignals.h>

#include <AppKit/NSApplication.h>

namespace platform {

Runtime& runtime()
{
    static host::PollEventLoop loop;
    // Before the backends: threads they start (libusb's event thread) must inherit the blocked mask,
    // or the kernel hands them the signal and its default action ends the process on the spot.
    static host::TerminationSignals signals(loop, [] { NSApp->terminate(nullptr); });
    static Runtime& theRuntime = [&]() -> Runtime& {
        Runtime& made = host::makeLinuxRuntime(loop, loop);
        signals.blockOnlyWhileWaiting();
        return made;
    }();
    return theRuntime;
}

}  // namespace platform
