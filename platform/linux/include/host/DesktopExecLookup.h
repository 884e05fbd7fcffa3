// Programs found as execvp finds them, for the Exec and TryExec keys of desktop entries: an absolute
// path as it is, a bare name in the folders of the search path, in order; only an executable
// regular file counts.
#pragma once

#include <host/DesktopEntryAtLogin.h>

#include <dirent.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace platform::host {

class ExecSearchPath final : public ProgramFinder {
public:
    // `value` as PATH holds it; currentValue() is PATH now, or the usual folders when it is unset.
    explicit ExecSearchPath(std::string value);
    ~ExecSearchPath() override;
    ExecSearchPath(const ExecSearchPath&) = delete;
    ExecSearchPath& operator=(const ExecSearchPath&) = delete;

    static std::string currentValue();
    // What a PATH value stands for: the value, or the usual folders when it is unset or empty.
    static std::string_view valueFor(const char* path);
    const std::string& value() const { return value_; }

    std::optional<std::string> find(const std::string& program) override;

private:
    struct Folder {
        std::string path;
        DIR* listing = nullptr;                 // open once its names are read
        std::unordered_set<std::string> names;  // what it held when it was read
    };
    void readFolders();

    std::string value_;
    std::vector<Folder> folders_;
    unsigned lookups_ = 0;
    bool listed_ = false;
};

}  // namespace platform::host
