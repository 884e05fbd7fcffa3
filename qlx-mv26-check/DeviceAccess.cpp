/*
 * Turns the result of opening a USB device into a finding, and explains a refusal by looking at
 * udev's traces on disk. Success, an unplugged device and other libusb errors are answered at
 * once; a permission error goes through a chain of checks: rule file present, not masked, udev
 * running, device tagged. The first check that fails gives the words, so each later message can
 * take the earlier conditions as met. Nothing is changed on the system.
 */
#include "DeviceAccess.h"

#include <libusb.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace check {

namespace {

namespace fs = std::filesystem;

constexpr char kRuleName[] = "70-qlx-mv26.rules";
// udev's own folders, the first holding a file of a name wins it.
constexpr std::array<const char*, 5> kRuleFolders = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                                     "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                                                     "/lib/udev/rules.d"};
// Ends a sentence in two of the findings, hence the lower-case start and no full stop.
constexpr char kReplug[] =
    "unplug the QLX-MV26 and plug it in again, or run: sudo udevadm control --reload && sudo udevadm trigger "
    "--action=add --subsystem-match=usb --attr-match=idVendor=0d8c --attr-match=idProduct=0103";

std::optional<fs::path> ruleFile()
{
    // The order of the folders is the precedence, so the file found first is the one udev uses and
    // the one worth naming to the user.
    for (const char* folder : kRuleFolders) {
        const fs::path candidate = fs::path(folder) / kRuleName;
        std::error_code error;
        // symlink_status does not follow links, so a link to /dev/null is found here and left for
        // `masks` to judge. A folder that cannot be looked into is passed over.
        if (fs::symlink_status(candidate, error).type() != fs::file_type::not_found && !error)
            return candidate;
    }
    return std::nullopt;
}

// udev reads a link to /dev/null, or an empty file, in its place as "no such rule".
bool masks(const fs::path& rule)
{
    std::error_code error;
    if (fs::is_symlink(rule, error) && fs::read_symlink(rule, error) == "/dev/null")
        return true;
    // The type is asked first, as a size means something for regular files only. When file_size
    // fails it gives the largest value, not 0, so an error does not pass for an empty file.
    return fs::is_regular_file(rule, error) && fs::file_size(rule, error) == 0;
}

// The udev database names a character device by its numbers; usbfs gives bus b, address d the
// minor (b-1)*128 + d-1 of major 189, which sysfs also says in `dev`.
fs::path databaseEntry(libusb_device* device)
{
    const int bus = libusb_get_bus_number(device);
    const int address = libusb_get_device_address(device);
    // Bus 2, address 5 gives (2 - 1) * 128 + 5 - 1 = 132, so the entry is c189:132.
    return fs::path("/run/udev/data") / ("c189:" + std::to_string((bus - 1) * 128 + address - 1));
}

bool taggedForTheSeat(libusb_device* device)
{
    // If the entry cannot be opened, the first getline fails and the device counts as not tagged.
    std::ifstream entry(databaseEntry(device));
    for (std::string line; std::getline(entry, line);)
        if (line == "G:uaccess" || line == "Q:uaccess")
            return true;
    return false;
}

Finding denied(libusb_device* device)
{
    const std::optional<fs::path> rule = ruleFile();
    if (!rule)
        return {false, "no: permission denied, and the udev rule " + std::string(kRuleName) +
                           " is missing (not in /etc/udev/rules.d, /run/udev/rules.d or /usr/lib/udev/rules.d); "
                           "install the suite again, then unplug the QLX-MV26 and plug it in again"};
    if (masks(*rule))
        return {false, "no: permission denied, and " + rule->string() +
                           " masks the suite's udev rule; remove that file, then " + kReplug};
    std::error_code error;
    // An error while looking counts as absent too, since the overload taking an error code returns
    // false then.
    if (!fs::exists("/run/udev/control", error))
        return {false, "no: permission denied; the udev rule " + rule->string() +
                           " is installed, but udev is not running here, so no rule is applied"};
    if (!taggedForTheSeat(device))
        return {false, "no: permission denied; the udev rule " + rule->string() +
                           " is installed but not applied to this device yet; " + kReplug};
    // Reached by elimination: rule, udev and tag are all in place, which leaves the session.
    return {false, "no: permission denied, though udev tagged the device for the person at the seat; this "
                   "user's session is not the seat's active local one (a login over ssh, or a session switched "
                   "away from, gets no access)"};
}

}  // namespace

Finding deviceAccess(libusb_device* device, int openResult)
{
    if (openResult == LIBUSB_SUCCESS)
        return {true, "yes, this user can open it"};
    if (openResult == LIBUSB_ERROR_NO_DEVICE)
        return {false, "no: it was unplugged while being checked"};
    // Only a permission error is worth the search through udev's files; the others are told in
    // libusb's own words.
    if (openResult != LIBUSB_ERROR_ACCESS)
        return {false, std::string("no: ") + libusb_strerror(openResult)};
    return denied(device);
}

}  // namespace check
