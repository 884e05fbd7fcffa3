// Waiting for something another process does, without a fixed sleep that is too short on a slow
// machine or wasted on a fast one.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

template <typename Done>
bool within(std::chrono::milliseconds limit, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testsupport
