// The signals that end a program, in one place for the loop that takes them, the scopes that hold
// them back and the device requests that look whether one is waiting.
#pragma once

#include <signal.h>

namespace platform::host {

inline constexpr int kTerminationSignals[] = {SIGTERM, SIGINT};

inline sigset_t terminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int each : kTerminationSignals)
        sigaddset(&set, each);
    return set;
}

// Is one of them held back and waiting to be let through?
inline bool terminationPending()
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (const int each : kTerminationSignals)
        if (sigismember(&pending, each) == 1)
            return true;
    return false;
}

}  // namespace platform::host
