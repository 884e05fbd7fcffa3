// Holds SIGTERM and SIGINT back for a scope. The kernel binds no driver again when a process dies,
// so a program ended between taking the audio driver off and binding it again would leave the
// sound card gone until the device is plugged in again.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace platform::host {

class TerminationHeldBack {
public:
    TerminationHeldBack()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~TerminationHeldBack() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    TerminationHeldBack(const TerminationHeldBack&) = delete;
    TerminationHeldBack& operator=(const TerminationHeldBack&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace platform::host
