// Which login item is a target's: the one whose program lies at or below the target's path. Kept
// apart from the registry so that the check command, which has no run loop, asks the same rule.
#pragma once

#include <string_view>

// Every path begins with the empty string: an empty target must match nothing, or the agent would
// take anyone's entry for its own and a removal would take that entry.
inline bool isLoginItemFor(std::string_view path, std::string_view target)
{
    return !target.empty() && path.starts_with(target);
}
