// A home folder of the test's own: HOME and XDG_CONFIG_HOME point into a fresh temporary folder for
// the object's life and are put back afterwards; the folder goes with everything in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path configHome() const { return root_ / "config"; }
    std::filesystem::path autostart() const { return configHome() / "autostart"; }

private:
    std::filesystem::path root_;
    std::optional<std::string> savedHome_;
    std::optional<std::string> savedConfig_;
};

// Writes `content` to `path`, making its folders.
void writeFile(const std::filesystem::path& path, const std::string& content);
std::string readFile(const std::filesystem::path& path);
// A fake bundle: <folder>/<Name>.app/<Name>, a copy of `program` (or an empty executable file).
std::filesystem::path makeBundle(const std::filesystem::path& folder, const std::string& name,
                                 const std::filesystem::path& program = {});

}  // namespace testsupport
