// What the programs make of their command line before anything starts: --help and --version
// answered, the toolkit's own options let through, anything else refused with a usage line.
#include <platform/CommandLine.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using platform::ToolkitOption;

// The flag says whether the option takes the next argument as its value. A name ending in "="
// carries its value in the same argument: "-style=fusion" passes, while "-style" and
// "--style-sheet" are refused.
constexpr ToolkitOption kToolkit[] = {{"platform", true}, {"reverse", false}, {"style=", false}};

// An empty status means that the command line asks for nothing and the program should go on to
// start; a number is the exit status to end with.
struct Answer {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Reads back what was written through the same stream, so it must rewind first. It also closes the
// file, so each stream can be passed in once.
std::string contents(std::FILE* file)
{
    std::string text;
    std::rewind(file);
    // The character is held in an int so that EOF stays distinct from a byte of value 255.
    for (int c; (c = std::fgetc(file)) != EOF;)
        text.push_back(static_cast<char>(c));
    std::fclose(file);
    return text;
}

// Runs the function on two temporary files in place of the standard streams. The vector has no
// closing null pointer, so argc alone bounds the arguments; with an empty vector argc is 0.
Answer answer(std::vector<const char*> argv, bool toolkit = true)
{
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Answer got;
    got.status = platform::answerCommandLine(static_cast<int>(argv.size()), argv.data(),
                                             toolkit ? std::span<const ToolkitOption>(kToolkit)
                                                     : std::span<const ToolkitOption>(),
                                             out, err);
    got.out = contents(out);
    got.err = contents(err);
    return got;
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputAndEndWithZero)
{
    const Answer help = answer({"/x/QLX-MV26Uninstaller.app/QLX-MV26Uninstaller", "--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 tests for a prefix. The usage line names the program by the last part
    // of argv[0], without its folders.
    EXPECT_EQ(help.out.rfind("usage: QLX-MV26Uninstaller [--help] [--version] [Qt options", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("install folder"), std::string::npos) << "no word of what it does: " << help.out;
    EXPECT_TRUE(help.err.empty());
    EXPECT_EQ(answer({"Tolvane", "-h"}, false).status, 0);

    const Answer version = answer({"/usr/bin/Tolvane", "--version"}, false);
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, so an extra line or a missing newline fails. The version macro
    // is a string literal joined to its neighbours at compile time.
    EXPECT_EQ(version.out, "Tolvane " QLX_MV26_VERSION "\n");
    EXPECT_TRUE(version.err.empty());
}

TEST(CommandLine, AnythingElseIsAUsageErrorOnStandardErrorAndTheToolkitsOwnOptionsRun)
{
    // Each case gives the arguments, whether the toolkit's options are known, and the expected
    // status. The same "-platform offscreen" runs with them and is refused with 64 without them.
    const struct {
        std::vector<const char*> argv;
        bool toolkit;
        std::optional<int> status;
    } cases[] = {
        {{"Tolvane"}, false, std::nullopt},
        {{}, false, std::nullopt},
        {{"U", "-platform", "offscreen"}, true, std::nullopt},
        {{"U", "--platform", "offscreen", "-reverse", "-style=fusion"}, true, std::nullopt},
        // The value of a toolkit option is not read as an option of its own.
        {{"U", "-platform", "--bogus"}, true, std::nullopt},
        {{"U", "-platform"}, true, 64},
        {{"Tolvane", "-platform", "offscreen"}, false, 64},
        {{"U", "--bogus"}, true, 64},
        {{"U", "-"}, true, 64},
        {{"U", "uninstall"}, true, 64},
        {{"U", "-style"}, true, 64},
        {{"U", "--style-sheet"}, true, 64},
        // A mistake anywhere wins over --help: nothing is answered on a line that was not understood.
        {{"U", "--help", "--bogus"}, true, 64},
        {{"U", "--version", "-x"}, true, 64},
    };
    for (const auto& each : cases) {
        std::string line;
        // Names the failing case by its arguments; for the empty argv the trace is an empty line.
        for (const char* argument : each.argv)
            line += std::string(argument) + " ";
        SCOPED_TRACE(line);
        const Answer got = answer(each.argv, each.toolkit);
        EXPECT_EQ(got.status, each.status);
        // Holds for the refused lines too, including the one with --help in it: the help text must
        // not appear beside an error.
        EXPECT_TRUE(got.out.empty()) << got.out;
        if (each.status) {
            // The newline in front requires a line before the usage, so the usage alone does not
            // pass.
            EXPECT_NE(got.err.find("\nusage: "), std::string::npos) << got.err;
        } else {
            EXPECT_TRUE(got.err.empty()) << got.err;
        }
    }
}

}  // namespace
