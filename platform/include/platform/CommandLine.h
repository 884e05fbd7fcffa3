// What the three programs take on their command line: --help, --version, and the options their
// toolkit reads itself. Anything else is a mistake the program answers without doing anything.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

// An option the toolkit takes (as "-name" or "--name"), and whether the next argument is its value;
// a name that ends in '=' is one whose value follows in the same argument.
struct ToolkitOption {
    std::string_view name;
    bool takesValue;
};

// Exit status for a command line that is not understood (sysexits' EX_USAGE).
constexpr int kUsageExit = 64;

// Answers --help and --version (on `out`, status 0) and anything it does not know (a usage line on
// `err`, kUsageExit). Empty: the program runs.
std::optional<int> answerCommandLine(int argc, const char* const argv[], std::span<const ToolkitOption> toolkit,
                                     std::FILE* out = stdout, std::FILE* err = stderr);

// Defined by the backend library beside runtime(), and called before it: answers the command line
// with the options its toolkit takes, and keeps the arguments for the toolkit.
std::optional<int> takeCommandLine(int argc, const char* argv[]);

}  // namespace platform
