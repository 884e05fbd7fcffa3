/*
 * Derives the DRC byte from the login items instead of reading it from the device. The entries are
 * resolved in listing order and the first match decides; without a match the value is
 * drcValue(false). Each result pairs that byte with a Finding that explains it.
 */
#include "StoredSetting.h"

#include "DRCControlRequest.h"
#include "InstallPaths.h"

#include <host/XdgAutostartLoginItems.h>

#include <cstdio>
#include <string>

namespace check {

namespace {

std::string valueWords(std::uint8_t value)
{
    // Two hex digits and the NUL fit easily: 1 gives "01", 255 gives "ff".
    char byte[8];
    std::snprintf(byte, sizeof byte, "%02x", value);
    return std::string("so \"") + drcName(value) + "\" (byte " + byte + ") is the value written";
}

}  // namespace

const char* drcName(std::uint8_t value)
{
    return value == 0 ? "DRC off" : "DRC on";
}

StoredSetting storedSetting()
{
    platform::host::XdgAutostartLoginItems items;
    const auto folder = platform::host::XdgAutostartLoginItems::folder();
    // Comes before the search because both later messages dereference the folder. The finding is
    // negative here, yet a usable value still goes with it.
    if (!folder)
        return {{false, "unknown: no home folder, so no login item can be read; " + valueWords(drcValue(false))},
                drcValue(false)};
    const auto entries = items.entries();
    // The registry's rule: an entry counts when it resolves to a path beginning with the bundle's.
    const std::string target = STARTUPAPP;
    if (entries)
        for (const std::string& entry : *entries) {
            const auto resolved = items.resolve(entry);
            // rfind() from position 0 can match only at the start, so this is a prefix test:
            // "/opt/x/bin" passes for "/opt/x", "/usr/opt/x" does not.
            if (resolved.status == noErr && resolved.path && resolved.path->rfind(target, 0) == 0)
                return {{true, "login item present (" + (*folder / entry).string() + " starts Tolvane at login), " +
                                   valueWords(drcValue(true))},
                        drcValue(true)};
        }
    return {{true, "no login item starts Tolvane (none in " + folder->string() + "), " + valueWords(drcValue(false))},
            drcValue(false)};
}

}  // namespace check
