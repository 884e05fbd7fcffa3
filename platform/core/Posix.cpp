/*
 * Forwards kill and sleep to the process backend and logs each call: kill after the backend
 * returns, without its result, and sleep before the wait begins.
 */
#include <platform/Runtime.h>
#include <posix/posix.h>

namespace posix {

int kill(pid_t pid, int signal)
{
    const int result = platform::runtime().backends().process.kill(pid, signal);
    platform::runtime().record("kill", "pid " + std::to_string(pid), "signal " + std::to_string(signal));
    return result;
}

unsigned int sleep(unsigned int seconds)
{
    platform::runtime().record("sleep", "", std::to_string(seconds));
    return platform::runtime().backends().process.sleep(seconds);
}

}  // namespace posix
