// The udev rule as `cmake --install` puts it on the machine: staged into a scratch root, read back
// and checked against the device's identity and udev's own order (uaccess is applied by
// 73-seat-late.rules, so a tag set by a later file comes too late).
#include "support/DrcWireBytes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One condition or assignment of a rule, with its three parts kept as text. The key includes its
// braces, so ATTR{idVendor} and ATTRS{idVendor} are different keys.
struct Match {
    std::string key;  // SUBSYSTEM, ENV{DEVTYPE}, ATTRS{idVendor}, ...
    std::string op;   // ==, !=, =, +=, ...
    std::string value;
};
using Rule = std::vector<Match>;

// udev's rule syntax: comma-separated KEY{attr}OP"value", one rule a line, `\` continues a line.
std::vector<Rule> parseRules(const std::string& text, std::string& error)
{
    std::vector<Rule> rules;
    std::istringstream in(text);
    std::string line, joined;
    // Group 1 is the key with its braces, group 2 the brace part inside it, group 3 the operator
    // and group 4 the value without quotes. That is why parts 1, 3 and 4 are used below and 2 is
    // skipped.
    static const std::regex match(R"(\s*([A-Za-z_]+(\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*\"([^\"]*)\"\s*)");
    while (std::getline(in, line)) {
        // The backslash is dropped and joined is kept, so the next line is appended to the same
        // rule.
        if (!line.empty() && line.back() == '\\') {
            joined += line.substr(0, line.size() - 1);
            continue;
        }
        joined += line;
        const auto first = joined.find_first_not_of(" \t");
        if (first != std::string::npos && joined[first] != '#') {
            Rule rule;
            std::stringstream pieces(joined);
            // Pieces are split at every comma before the quotes are looked at, so a comma inside a
            // value would end in the error below.
            for (std::string piece; std::getline(pieces, piece, ',');) {
                std::smatch parts;
                if (!std::regex_match(piece, parts, match)) {
                    // An empty file also gives an empty list, so callers must look at error to
                    // tell the two apart.
                    error = "not a udev match or assignment: " + piece;
                    return {};
                }
                rule.push_back({parts[1], parts[3], parts[4]});
            }
            rules.push_back(rule);
        }
        joined.clear();
    }
    return rules;
}

// sysfs writes USB ids as four lower-case hex digits and udev compares text, so the padding
// matters: 0x0103 becomes "0103", not "103".
std::string hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// All three parts must be equal to the letter: "=" does not stand in for "+=".
bool has(const Rule& rule, const std::string& key, const std::string& op, const std::string& value)
{
    for (const Match& each : rule)
        if (each.key == key && each.op == op && each.value == value)
            return true;
    return false;
}

class InstalledUdevRule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so the string must be writable and afterwards
        // holds the real path.
        std::string pattern = (fs::temp_directory_path() / "qlx-staged-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        stage = pattern;
        // DESTDIR goes in front of the install prefix, which keeps the install inside the scratch
        // folder.
        const std::string command = "DESTDIR='" + stage.string() + "' '" CMAKE_COMMAND "' --install '" QLX_BUILD_DIR
                                    "' > /dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    }
    void TearDown() override
    {
        // The error_code overload does not throw when the removal fails.
        std::error_code ignored;
        fs::remove_all(stage, ignored);
    }
    fs::path stage;
};

TEST_F(InstalledUdevRule, GivesTheSeatAccessToTheQlxMv26BeforeUaccessIsApplied)
{
    // udev reads <prefix>/lib/udev/rules.d for /usr and /usr/local alike.
    const fs::path folder = stage / fs::path(QLX_INSTALL_PREFIX).relative_path() / "lib/udev/rules.d";
    // relative_path() above drops the leading slash; joining an absolute path would discard the
    // stage and look in the machine's own folder.
    ASSERT_TRUE(fs::is_directory(folder)) << "nothing installed into udev's own folder";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1U) << "one rule file for the device";
    const std::string name = files[0].filename();

    std::smatch number;
    ASSERT_TRUE(std::regex_match(name, number, std::regex(R"(([0-9]+)-.+\.rules)")))
        << name << ": udev reads only NN-name.rules in order";
    EXPECT_LT(std::stoi(number[1]), 73) << name << " comes after 73-seat-late.rules, which applies uaccess";

    std::ifstream in(files[0]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    const std::vector<Rule> rules = parseRules(text, error);
    ASSERT_TRUE(error.empty()) << error;

    const std::string vendor = hex4(testsupport::kQlxVendorId);
    const std::string product = hex4(testsupport::kQlxProductId);
    int tagging = 0;
    for (const Rule& rule : rules) {
        // Rules without the tag may say anything; only those granting access are held to the
        // device's identity.
        if (!has(rule, "TAG", "+=", "uaccess"))
            continue;
        ++tagging;
        EXPECT_TRUE(has(rule, "SUBSYSTEM", "==", "usb")) << "tags more than USB devices";
        EXPECT_TRUE(has(rule, "ENV{DEVTYPE}", "==", "usb_device")) << "tags interfaces too, not the device node";
        // ATTRS also searches parent devices while ATTR reads the device itself; both find the ids
        // of a usb_device.
        EXPECT_TRUE(has(rule, "ATTRS{idVendor}", "==", vendor) || has(rule, "ATTR{idVendor}", "==", vendor))
            << "not for vendor " << vendor;
        EXPECT_TRUE(has(rule, "ATTRS{idProduct}", "==", product) || has(rule, "ATTR{idProduct}", "==", product))
            << "not for product " << product;
    }
    // With no tagging rule the checks in the loop never run, so the count is what fails then.
    EXPECT_EQ(tagging, 1) << "exactly one rule gives the seat access:\n" << text;
}

}  // namespace
