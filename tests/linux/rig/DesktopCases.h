// The rig's cases with what else a desktop runs around the device (see DesktopCases.cpp).
#pragma once

#include <chrono>
#include <string>

namespace rig {

int alsaRestoreCase(bool root, int plugIns);
int amixerRuleCase(int plugIns);
int silentCase(const std::string& name, bool root, int plugIns, std::chrono::milliseconds silentFor,
               bool declaresLoudness);
int twoDevicesCase(bool root, int plugIns);
int wakeCase(const std::string& name, bool root, int plugIns, bool declaresLoudness);

}  // namespace rig
