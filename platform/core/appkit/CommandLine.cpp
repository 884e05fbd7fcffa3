/*
 * Answers --help and --version and rejects unknown arguments before a program starts. The whole
 * line is read first, with toolkit options recognised and passed over, and only then is help or
 * the version printed. A returned number is the exit status the program should end with; an empty
 * result means it should go on.
 */
#include <platform/CommandLine.h>

#include "ProgramSummaries.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

namespace {

// Falls back to the C library's name for the process when argv[0] is missing or empty. The view
// points into that text, so nothing is copied: "/usr/bin/Tolvane" gives "Tolvane".
std::string_view programName(int argc, const char* const argv[])
{
    const char* path = argc > 0 && argv[0] && argv[0][0] ? argv[0] : program_invocation_name;
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Finds the option an argument names, or null. With an option named "platform", both "-platform"
// and "--platform" match; a lone "-" is too short to be one.
const ToolkitOption* toolkitOption(std::string_view argument, std::span<const ToolkitOption> toolkit)
{
    if (argument.size() < 2 || argument[0] != '-')
        return nullptr;
    // Qt reads "--name" as "-name".
    argument.remove_prefix(argument[1] == '-' ? 2 : 1);
    for (const ToolkitOption& option : toolkit) {
        // A name ending in '=' carries its value in the same argument.
        if (option.name.ends_with('=') ? argument.starts_with(option.name) : option.name == argument)
            return &option;
    }
    return nullptr;
}

void printUsage(std::FILE* to, std::string_view name, bool toolkit)
{
    std::fprintf(to, "usage: %.*s [--help] [--version]%s\n", static_cast<int>(name.size()), name.data(),
                 toolkit ? " [Qt options, such as -platform NAME or -style NAME]" : "");
}

}  // namespace

std::optional<int> answerCommandLine(int argc, const char* const argv[], std::span<const ToolkitOption> toolkit,
                                     std::FILE* out, std::FILE* err)
{
    const std::string_view name = programName(argc, argv);
    bool help = false;
    bool version = false;
    // An error ends the reading at once, so "--help --bogus" prints the error and not the help.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else if (const ToolkitOption* option = toolkitOption(argument, toolkit)) {
            // Steps over the value, so it is never read as an argument itself: in "-platform
            // --help" the second word is the value. With "-platform" last and argc 2, i goes from
            // 1 to 2 and the value is missing.
            if (option->takesValue && ++i == argc) {
                std::fprintf(err, "%.*s: %.*s needs a value\n", static_cast<int>(name.size()), name.data(),
                             static_cast<int>(argument.size()), argument.data());
                printUsage(err, name, !toolkit.empty());
                return kUsageExit;
            }
        } else {
            std::fprintf(err, "%.*s: unknown argument '%.*s'\n", static_cast<int>(name.size()), name.data(),
                         static_cast<int>(argument.size()), argument.data());
            printUsage(err, name, !toolkit.empty());
            return kUsageExit;
        }
    }
    // Help wins when both were asked for.
    if (help) {
        printUsage(out, name, !toolkit.empty());
        if (const std::string_view summary = programSummary(name); !summary.empty())
            std::fprintf(out, "%.*s\n", static_cast<int>(summary.size()), summary.data());
        std::fputs("  --help     print this text and exit\n"
                   "  --version  print the version and exit\n",
                   out);
        return 0;
    }
    if (version) {
        std::fprintf(out, "%.*s %s\n", static_cast<int>(name.size()), name.data(), QLX_MV26_VERSION);
        return 0;
    }
    return std::nullopt;
}

}  // namespace platform
