// The session's login items as XDG autostart entries: the *.desktop files of the user's autostart
// folder, which the desktop sessions start at login. An entry's identifier is its file name.
#pragma once

#include "autostart/DesktopEntryAtLogin.h"
#include "autostart/DesktopExecLookup.h"
#include <platform/backend/LoginItemStore.h>

#include <memory>
#include <optional>

namespace platform::host {

class XdgAutostartLoginItems final : public backend::LoginItemStore {
public:
    XdgAutostartLoginItems();
    ~XdgAutostartLoginItems() override;
    XdgAutostartLoginItems(const XdgAutostartLoginItems&) = delete;
    XdgAutostartLoginItems& operator=(const XdgAutostartLoginItems&) = delete;

    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart; read afresh at every call.
    static std::optional<std::string> folder();

    bool available() override;
    // File names ending in .desktop, sorted bytewise.
    std::optional<std::vector<std::string>> entries() override;
    // The same names as views into the listing's one buffer, each followed there by a NUL.
    std::optional<backend::LoginItemNames> listing() override;
    // The executable file that the entry's Exec program names, when the session starts the entry
    // at login on the running desktop (see DesktopEntryAtLogin.h); otherwise fnfErr.
    backend::LoginItemResolution resolve(std::string_view entry) override;
    // Whether the session starts the entry and why not, with its program even when it does not.
    LoginStart examine(std::string_view entry);
    // The two changes to the list, in XdgAutostartLoginItemChanges.cpp; the agent, which only reads
    // its login items, is built with XdgAutostartLoginItemsReadOnly.cpp in their place.
    // Deletes that entry file (a symlink itself, never what it points to).
    OSStatus remove(std::string_view entry) override;
    // Writes a new entry that starts `path`: a bundle's executable, or the program itself.
    std::optional<std::string> insertLast(const std::string& path) override;

private:
    struct Walk;
    static bool isEntryName(std::string_view name);
    LoginStart judge(std::string_view entry, ProgramWanted wanted);

    // The search path's folders as a walk listed them, for the walks after it while each folder's
    // own stat says it has not changed.
    ExecFolderListings searchListings_;
    // What the last listing opened, for the resolutions of its own names that follow it.
    std::unique_ptr<Walk> walk_;
};

}  // namespace platform::host
