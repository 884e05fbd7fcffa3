// The session's login items as XDG autostart entries: the *.desktop files of the user's autostart
// folder, which the desktop sessions start at login. An entry's identifier is its file name.
#pragma once

#include <platform/backend/LoginItemStore.h>

#include <filesystem>
#include <optional>

namespace platform::host {

class XdgAutostartLoginItems final : public backend::LoginItemStore {
public:
    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart; read afresh at every call.
    static std::optional<std::filesystem::path> folder();

    bool available() override;
    // File names ending in .desktop, sorted bytewise.
    std::optional<std::vector<std::string>> entries() override;
    // The absolute file that the entry's Exec program names, when that file exists.
    backend::LoginItemResolution resolve(const std::string& entry) override;
    // Deletes that entry file (a symlink itself, never what it points to).
    OSStatus remove(const std::string& entry) override;
    // Writes a new entry that starts `path`: a bundle's executable, or the program itself.
    std::optional<std::string> insertLast(const std::string& path) override;
};

}  // namespace platform::host
