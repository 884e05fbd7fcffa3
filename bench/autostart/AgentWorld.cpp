/*
 * Keeps the registered world in one global pointer, through which the platform's runtime() finds
 * its runtime, so a Registration must be alive during each such call.
 */
#include "AgentWorld.h"

#include <platform/CommandLine.h>

namespace bench {
namespace {
AgentWorld* current = nullptr;
}

AgentWorld::Registration::Registration(AgentWorld* world)
{
    current = world;
}

AgentWorld::Registration::~Registration()
{
    current = nullptr;
}

}  // namespace bench

namespace platform {
Runtime& runtime()
{
    return bench::current->runtime;
}

std::optional<int> takeCommandLine(int argc, const char* argv[])
{
    return answerCommandLine(argc, argv, {});
}
}  // namespace platform
