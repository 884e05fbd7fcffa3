// Holds SIGTERM and SIGINT back while one is alive. The kernel binds no driver again when a process
// dies, so a program ended between taking the audio driver off and binding it again would leave the
// sound card gone until the device is plugged in again. Holds may overlap and end in any order (a
// driver aside, then its re-bind waiting on past it): the signals come through once the last ends.
#pragma once

#include "loop/TerminationSet.h"

#include <pthread.h>
#include <signal.h>

namespace platform::host {

class TerminationHeldBack {
public:
    TerminationHeldBack()
    {
        if (holds()++ == 0)
            pthread_sigmask(SIG_BLOCK, &set(), nullptr);
    }
    ~TerminationHeldBack()
    {
        if (--holds() == 0)
            pthread_sigmask(SIG_UNBLOCK, &set(), nullptr);
    }
    TerminationHeldBack(const TerminationHeldBack&) = delete;
    TerminationHeldBack& operator=(const TerminationHeldBack&) = delete;

private:
    // The mask is the thread's, and so is the count.
    static int& holds()
    {
        thread_local int count = 0;
        return count;
    }
    static const sigset_t& set()
    {
        static const sigset_t both = terminationSet();
        return both;
    }
};

}  // namespace platform::host
