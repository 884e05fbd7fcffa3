/*
 * Looks up a program's --help text by its executable name in a fixed table. The agent's own file
 * defines the same function, so a program can link only one of the two.
 */
#include "ProgramSummaries.h"

namespace platform {

namespace {

struct ProgramText {
    std::string_view name;
    std::string_view summary;
};

constexpr ProgramText kPrograms[] = {
    {"QLX-MV26Utility",
     "The VELQOR QLX-MV26 Utility's settings window: \"DRC on\" or \"DRC off\" for every connected\n"
     "QLX-MV26, at the click. \"DRC off\" makes Tolvane a login item, so that it holds."},
    {"Tolvane", kAgentSummary},
    {"QLX-MV26Uninstaller",
     "Stops the utility and Tolvane, removes Tolvane's login item and, with administrator rights,\n"
     "removes the VELQOR QLX-MV26 Utility: its package through dpkg where it came from the package,\n"
     "else its install folder."},
};

}  // namespace

// The match is exact, including case. The returned view points to constant text and stays valid
// throughout the program.
std::string_view programSummary(std::string_view name)
{
    for (const ProgramText& program : kPrograms)
        if (program.name == name)
            return program.summary;
    return {};
}

}  // namespace platform
