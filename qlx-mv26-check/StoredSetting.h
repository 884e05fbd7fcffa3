// The stored setting, as the utility reads it: the first login item the session starts whose program
// lies in the installed agent's bundle. With one, "DRC off" (byte 0) is written; without, "DRC on"
// (byte 1). Not fine when an entry for the agent is there but the session does not start it, which
// is the setting lost without the owner having chosen "DRC on".
#pragma once

#include "Finding.h"

#include <cstdint>

namespace check {

struct StoredSetting {
    Finding finding;
    std::uint8_t value = 1;
};

StoredSetting storedSetting();

// "DRC off" for 0, "DRC on" for anything else, as the window's buttons say.
const char* drcName(std::uint8_t value);

}  // namespace check
