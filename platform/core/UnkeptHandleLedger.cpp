// The ledger of a program as it is installed: nothing is counted, for only the tests read the count,
// and keeping it costs a node and a name for every object the program ever makes.
#include <platform/HandleLedger.h>

namespace platform {

std::string HandleLedger::obtained(std::string_view)
{
    return {};
}

void HandleLedger::released(const std::string&) {}

std::vector<std::string> HandleLedger::outstanding() const
{
    return {};
}

}  // namespace platform
