// What --help says each program is, by the executable's name.
#pragma once

#include <string_view>

namespace platform {

inline constexpr std::string_view kAgentSummary =
    "The VELQOR QLX-MV26 Utility's agent, started at login while \"DRC off\" is chosen: it writes\n"
    "the setting to every QLX-MV26 at its start, whenever one is plugged in, and after every wake.";

// Empty for a name that is none of the programs'.
std::string_view programSummary(std::string_view name);

}  // namespace platform
