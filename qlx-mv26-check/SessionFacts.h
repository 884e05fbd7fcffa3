// What of the user's session keeps the setting applied: the agent running, and logind's resume
// signal reaching it.
#pragma once

#include "Finding.h"

#include <chrono>

namespace check {

// Tolvane among this user's running programs; `loginItem` says whether the session starts it.
Finding agentRunning(bool loginItem);

// Whether the agent's own wake watch hears logind on the system bus, asked for at most `limit`.
Finding resumeHeard(std::chrono::milliseconds limit);

}  // namespace check
