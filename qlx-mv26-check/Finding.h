// One line of the check's report: what was found, in plain words, and whether it stands in the
// way of the setting reaching the device.
#pragma once

#include <string>

namespace check {

struct Finding {
    bool fine = true;
    std::string words;
};

}  // namespace check
