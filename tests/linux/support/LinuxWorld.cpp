#include "LinuxWorld.h"

#include <CoreFoundation/CoreFoundation.h>
#include <platform/CommandLine.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace emulation {

namespace {
LinuxWorld* currentWorld = nullptr;
}

LinuxWorld::Current::Current(LinuxWorld* world)
{
    if (currentWorld) {
        std::fputs("a Linux test world already exists\n", stderr);
        std::abort();
    }
    currentWorld = world;
}

LinuxWorld::Current::~Current()
{
    currentWorld = nullptr;
}

LinuxWorld::LinuxWorld(std::chrono::milliseconds requestTimeout, std::string bundle,
                       std::chrono::milliseconds settleTime, platform::host::MonotonicClock& clock,
                       std::chrono::milliseconds probeTime)
    : current_(this), usb_(loop_, requestTimeout, settleTime, clock, probeTime), process_(std::move(bundle)),
      runtime_(platform::Backends{usb_, loginItems_, process_, loop_, workspace_, ui_, privileges_}, &log_)
{
    // Asking now makes the runtime obtain the bundle it keeps, so the snapshot taken next contains
    // that handle.
    runtime_.mainBundle();
    kept_ = runtime_.ledger().outstanding();
}

// The runtime never sees the loginItems_ member here, so loginItems() does not show what it
// stores.
LinuxWorld::LinuxWorld(AsTheAgent agent)
    : current_(this), usb_(loop_), process_(kAgentBundle),
      runtime_(platform::Backends{usb_, agent.loginItems, process_, loop_, workspace_, ui_, privileges_}, nullptr)
{
    runtime_.mainBundle();
    kept_ = runtime_.ledger().outstanding();
}

std::vector<std::string> LinuxWorld::outstandingHandles()
{
    std::vector<std::string> held = runtime_.ledger().outstanding();
    // Matches by value: with kept_ {A} and held {A, B, A}, only {B} remains.
    std::erase_if(held, [&](const std::string& each) { return std::find(kept_.begin(), kept_.end(), each) != kept_.end(); });
    return held;
}

LinuxWorld::~LinuxWorld() = default;

LinuxWorld& LinuxWorld::current()
{
    if (!currentWorld) {
        std::fputs("platform call outside a Linux test world\n", stderr);
        std::abort();
    }
    return *currentWorld;
}

bool LinuxWorld::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Worked out anew on each pass, because the run loop returns after one handled source with
        // part of the limit used up.
        const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, left, true);
    }
    return true;
}

bool LinuxWorld::runInSlicesUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // At most 10 ms pass before `done` is asked again, even if no source fires.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    return true;
}

}  // namespace emulation

namespace platform {

Runtime& runtime()
{
    return emulation::LinuxWorld::current().runtime();
}

std::optional<int> takeCommandLine(int argc, const char* argv[])
{
    return answerCommandLine(argc, argv, {});
}

}  // namespace platform
