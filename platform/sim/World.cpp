/*
 * Wires the simulated backends into one Runtime, which runtime() hands out while the World lives.
 * There can be one World at a time: building a second, or asking for the runtime without one,
 * prints a message and aborts.
 */
#include <platform/CommandLine.h>
#include <sim/World.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
sim::World* currentWorld = nullptr;
}

Runtime& runtime()
{
    return sim::World::current().runtime();
}

std::optional<int> takeCommandLine(int argc, const char* argv[])
{
    return answerCommandLine(argc, argv, {});
}

namespace sim {

World::Current::Current(World* world)
{
    if (currentWorld) {
        std::fputs("a simulated world already exists\n", stderr);
        std::abort();
    }
    currentWorld = world;
}

World::Current::~Current()
{
    currentWorld = nullptr;
}

World::World() : World(ui_) {}

World::World(backend::UserInterface& ui)
    : current_(this), runtime_(Backends{usb_, loginItems_, process_, eventLoop_, workspace_, ui, privileges_}, &log_)
{
}

World::~World() = default;

World& World::current()
{
    if (!currentWorld) {
        std::fputs("platform call outside a simulated world\n", stderr);
        std::abort();
    }
    return *currentWorld;
}

void World::runLoop(CFStringRef mode)
{
    // Zero seconds means one pass over what is ready, without waiting for more.
    CFRunLoopRunInMode(mode, 0, false);
}

}  // namespace sim
}  // namespace platform
