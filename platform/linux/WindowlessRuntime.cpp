// The runtime of a windowless program: the real backends on a poll loop, one thread, and SIGTERM or
// SIGINT ending the application's run like a terminate: from the loop.
#include <host/LinuxBackends.h>
#include <host/PollEventLoop.h>
#include <host/TerminationSignals.h>

#include <AppKit/NSApplication.h>

namespace platform {

Runtime& runtime()
{
    static host::PollEventLoop loop;
    static Runtime& theRuntime = host::makeLinuxRuntime(loop, loop);
    static host::TerminationSignals signals(loop, [] { NSApp->terminate(nullptr); });
    return theRuntime;
}

}  // namespace platform
