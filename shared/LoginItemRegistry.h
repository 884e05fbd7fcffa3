// The session login items as the stored setting: an entry counts for a target when it resolves to a
// path beginning with the target; the first such entry in list order is the one.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

bool hasLoginItem(CFStringRef target);
void removeLoginItem(CFStringRef target);
void addLoginItem(CFStringRef path);

namespace utility {
// Is the agent at its install location a login item?
bool isEnableLoginItem();
}  // namespace utility

namespace agent {
// Is the running agent's own bundle a login item?
bool isEnableLoginItem();
}  // namespace agent
