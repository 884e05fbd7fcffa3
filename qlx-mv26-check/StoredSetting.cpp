/*
 * Derives the DRC value to write from the user's autostart entries: one that the session starts
 * and that runs Tolvane means on, anything else means off. The words and the value of each result
 * are built from the same `drcValue` call, so they have to be changed together.
 */
#include "StoredSetting.h"

#include "DRCControlRequest.h"
#include "InstallPaths.h"
#include "LoginItemRule.h"

#include "autostart/XdgAutostartLoginItems.h"

#include <cstdio>
#include <string>

namespace check {

namespace {

std::string valueWords(std::uint8_t value)
{
    // Two hex digits and the closing null fit with room to spare; a value of 10 is shown as 0a.
    char byte[8];
    std::snprintf(byte, sizeof byte, "%02x", value);
    return std::string("so \"") + drcName(value) + "\" (byte " + byte + ") is the value written";
}

}  // namespace

const char* drcName(std::uint8_t value)
{
    // Any value other than 0 is called on, not just the one `drcValue(true)` gives.
    return value == 0 ? "DRC off" : "DRC on";
}

StoredSetting storedSetting()
{
    platform::host::XdgAutostartLoginItems items;
    const auto folder = platform::host::XdgAutostartLoginItems::folder();
    if (!folder)
        return {{false, "unknown: no home folder, so no login item can be read; " + valueWords(drcValue(false))},
                drcValue(false)};
    const auto entries = items.entries();
    // An entry counts when the session starts it and the registry's rule takes its program for the
    // agent's. One that names the agent but does not start is told, with its reason.
    std::string notStarted;
    // A list that could not be read is treated like an empty one and ends in one of the "off"
    // results.
    if (entries)
        for (const std::string& entry : *entries) {
            const platform::host::LoginStart start = items.examine(entry);
            // The program is tested for presence first, as the rule needs one to compare with the
            // installed path.
            if (!start.program || !isLoginItemFor(*start.program, STARTUPAPP))
                continue;
            const std::string file = *folder + "/" + entry;
            // One starting entry settles the matter, even after others that do not start.
            if (start.verdict == platform::host::AtLogin::Starts)
                return {{true, "login item present (" + file + " starts Tolvane at login), " + valueWords(drcValue(true))},
                        drcValue(true)};
            // Only the first reason is kept, so the report names one file however many are turned
            // off.
            if (notStarted.empty())
                notStarted = file + " names Tolvane but the session does not start it: " +
                             (start.verdict == platform::host::AtLogin::DisabledByDesktop
                                  ? std::string("disabled by the desktop (") + describe(start.verdict) + ")"
                                  : std::string(describe(start.verdict)));
        }
    // The value is off here as below, but an entry that names Tolvane without starting it is
    // reported as not fine, whereas having no entry at all is an ordinary "off".
    if (!notStarted.empty())
        return {{false, "no login item starts Tolvane (" + notStarted + "), " + valueWords(drcValue(false))},
                drcValue(false)};
    return {{true, "no login item starts Tolvane (none in " + *folder + "), " + valueWords(drcValue(false))},
            drcValue(false)};
}

}  // namespace check
