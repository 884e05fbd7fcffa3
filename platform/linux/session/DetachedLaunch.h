// Starting a program so that it owes nothing to the caller: its own session, no descriptors but
// /dev/null on 0-2, default signal handling, no shell, and never a zombie of ours.
#pragma once

#include <string>

namespace platform::host {

// True once `executable` has been executed; false when it could not be.
bool launchDetached(const std::string& executable);

}  // namespace platform::host
