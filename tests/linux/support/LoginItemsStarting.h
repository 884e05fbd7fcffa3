// The autostart entries that start a program, read through the suite's own autostart backend: what
// an end-to-end test sees of the stored setting.
#pragma once

#include "autostart/XdgAutostartLoginItems.h"

#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> loginItemsStarting(const std::string& executable)
{
    platform::host::XdgAutostartLoginItems items;
    std::vector<std::string> starting;
    for (const std::string& entry : items.entries().value_or(std::vector<std::string>{}))
        if (items.resolve(entry).path == executable)
            starting.push_back(entry);
    return starting;
}

}  // namespace testsupport
