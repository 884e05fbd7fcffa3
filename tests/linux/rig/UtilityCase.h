// The real utility in the rig: arrivals while its window is open, and clicks.
#pragma once

namespace rig {

int utilityCase(bool root, int plugIns);

}  // namespace rig
