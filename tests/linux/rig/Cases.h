// The rig's cases: each plugs the emulated device in again and again and says what it saw.
#pragma once

#include <string>

namespace rig {

// 0 when the case holds, 1 when it does not, 2 when it is unknown.
int runCase(const std::string& name, bool asRoot, int plugIns);

}  // namespace rig
