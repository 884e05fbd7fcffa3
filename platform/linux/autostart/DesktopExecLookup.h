// Programs found as execvp finds them, for the Exec and TryExec keys of desktop entries: an absolute
// path as it is, a bare name in the folders of the search path, in order; only an executable
// regular file counts.
#pragma once

#include "autostart/DesktopEntryAtLogin.h"

#include <optional>
#include <string>
#include <string_view>
#include <cstdint>
#include <unordered_map>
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
    // A folder's names in one buffer, hashed: a folder of programs holds thousands, and a node and
    // a string for each cost more than the few lookups they answer.
    class Names {
    public:
        void add(std::string_view name);
        bool contains(std::string_view name) const;

    private:
        struct Slot {
            std::uint32_t offset = 0;  // + 1 into text_, 0 for none
            std::uint32_t hash = 0;    // of the name there, so that growing hashes nothing again
        };
        bool holds(const Slot& slot, std::uint32_t hash, std::string_view name) const;
        void grow();
        std::string text_;          // every name, each ended by a NUL
        std::vector<Slot> slots_;   // a power of two
        std::size_t count_ = 0;
    };
    struct Folder {
        std::string path;
        int fd = -1;  // open once its names are read
        Names names;  // what it held when it was read
        bool repeats = false;  // the same folder as one listed before it
    };
    void readFolders();
    std::optional<std::string> lookUp(const std::string& program);

    std::string value_;
    // What each program asked for came to, for this object's life: entries name the same few
    // programs (env, sh, flatpak) again and again.
    std::unordered_map<std::string, std::optional<std::string>> answered_;
    std::vector<Folder> folders_;
    unsigned lookups_ = 0;
    bool listed_ = false;
};

}  // namespace platform::host
