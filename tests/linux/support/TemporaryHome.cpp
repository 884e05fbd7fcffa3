/*
 * Points HOME and XDG_CONFIG_HOME into a new temporary folder while a TemporaryHome lives, and
 * offers helpers for whole files and fake bundles. The old values are taken by the constructor's
 * initialisers, before its body changes them, and the destructor puts them back before it deletes
 * the folder. The environment belongs to the whole process, so overlapping objects have to end in
 * reverse order of creation.
 */
#include "TemporaryHome.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

std::optional<std::string> currentValue(const char* name)
{
    const char* value = std::getenv(name);
    // An empty optional keeps an unset variable apart from one set to an empty string, so restore
    // can unset it again.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

TemporaryHome::TemporaryHome() : savedHome_(currentValue("HOME")), savedConfig_(currentValue("XDG_CONFIG_HOME"))
{
    std::string pattern = (std::filesystem::temp_directory_path() / "qlx-home-XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards the string holds the name of the folder it
    // made.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("no temporary folder");
    root_ = pattern;
    std::filesystem::create_directories(home());
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
}

TemporaryHome::~TemporaryHome()
{
    restore("HOME", savedHome_);
    restore("XDG_CONFIG_HOME", savedConfig_);
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::filesystem::path makeBundle(const std::filesystem::path& folder, const std::string& name,
                                 const std::filesystem::path& program)
{
    const auto bundle = folder / (name + ".app");
    std::filesystem::create_directories(bundle);
    const auto executable = bundle / name;
    if (program.empty())
        writeFile(executable, "");
    else
        std::filesystem::copy_file(program, executable, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(executable, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec);
    return bundle;
}

}  // namespace testsupport
