// The runtime of a windowless program: the real backends on a poll loop.
#include <host/LinuxBackends.h>
#include <host/PollEventLoop.h>

namespace platform {

Runtime& runtime()
{
    static host::PollEventLoop loop;
    static Runtime& theRuntime = host::makeLinuxRuntime(loop, loop);
    return theRuntime;
}

}  // namespace platform
