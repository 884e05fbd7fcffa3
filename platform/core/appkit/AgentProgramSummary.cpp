// The agent's copy knows only its own text (ProgramSummaries.cpp has the three), which leaves the
// other two programs' out of what it maps.
#include "ProgramSummaries.h"

namespace platform {

std::string_view programSummary(std::string_view name)
{
    return name == "Tolvane" ? kAgentSummary : std::string_view();
}

}  // namespace platform
