#include "session/LinuxProcess.h"
#include "loop/PosixFiles.h"

#include <signal.h>
#include <unistd.h>

namespace platform::host {

// The bundle is the folder holding the executable.
std::string LinuxProcess::mainBundlePath()
{
    const auto executable = readLink("/proc/self/exe");
    return executable ? parentOf(*executable) : std::string();
}

int LinuxProcess::kill(pid_t pid, int signal)
{
    return ::kill(pid, signal);
}

unsigned int LinuxProcess::sleep(unsigned int seconds)
{
    return ::sleep(seconds);
}

}  // namespace platform::host
