// What a helper program prints, for tools the test asks about the screen (xdotool, import).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Runs argv[0] (a path or a name on PATH, no shell) and returns its standard output once it has
// ended with status 0 within `limit`; nothing if it failed or had to be killed.
std::optional<std::string> commandOutput(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10));

struct CommandResult {
    int exitStatus = -1;
    std::string output;
};

// The same, whatever status it ended with; nothing if it could not start, was killed or signalled.
std::optional<CommandResult> commandResult(const std::vector<std::string>& argv,
                                           std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace testsupport
