// Reading the simulated world's call log in tests.
#pragma once

#include <platform/CallLog.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// The names of the logged calls that are in `keep`, in order.
inline std::vector<std::string> callNames(const platform::CallLog& log, const std::set<std::string>& keep)
{
    std::vector<std::string> names;
    for (const auto& call : log.calls())
        if (keep.count(call.name))
            names.push_back(call.name);
    return names;
}

inline long countCalls(const platform::CallLog& log, const std::string& name)
{
    return std::count_if(log.calls().begin(), log.calls().end(),
                         [&](const platform::PlatformCall& call) { return call.name == name; });
}

}  // namespace testsupport
