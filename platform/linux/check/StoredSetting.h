// The stored setting, as the utility reads it: the first login item that resolves into the installed
// agent's bundle. With one, "DRC off" (byte 0) is written; without, "DRC on" (byte 1).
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
