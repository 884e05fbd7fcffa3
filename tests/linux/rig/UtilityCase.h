// The real utility in the rig: arrivals while its window is open, and clicks.
#pragma once

#include <string>

namespace rig {

int utilityCase(bool root, int plugIns);
int utilityAndAgentCase(const std::string& name, bool root, int plugIns, bool declaresLoudness);

}  // namespace rig
