// qlx-mv26-check: why a QLX-MV26 does or does not get its DRC setting, in plain words, one fact a
// line. With --write it also applies the setting once, as the agent does.
#include "DeviceAccess.h"
#include "DrcWrite.h"
#include "SessionFacts.h"
#include "SettingWay.h"
#include "StoredSetting.h"

#include "usb/UsbSysfsName.h"

#include <libusb.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// These values are the process's exit status, which scripts read, and kUsageText spells out 0, 1
// and 2, so a change here needs the same change in that text.
constexpr int kAllWritable = 0;
constexpr int kNoDevice = 1;
constexpr int kNotWritable = 2;
constexpr int kUsage = 64;

constexpr char kUsageText[] =
    "usage: qlx-mv26-check [--write] [--help] [--version]\n"
    "Says, for each connected VELQOR QLX-MV26, whether this user can open it, which way the DRC setting\n"
    "takes to it, what setting is stored and would be written, whether Tolvane runs and whether resumes\n"
    "are heard. --write also writes the setting once, as Tolvane does.\n"
    "Exit status: 0 every connected QLX-MV26 can be written (or was, with --write), 1 none is\n"
    "connected, 2 one cannot be written.\n";

void line(const char* label, const check::Finding& finding)
{
    std::printf("  %-8s %s\n", label, finding.words.c_str());
}

struct Options {
    bool write = false;
    bool help = false;
    bool version = false;
};

// Starts at 1 to skip the program name. The first unknown argument ends the scan with false, and
// main then prints the usage to stderr without looking at flags set before it. Repeating an option
// changes nothing.
bool parse(int argc, char* argv[], Options& options)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--write") == 0)
            options.write = true;
        else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            options.help = true;
        else if (std::strcmp(argv[i], "--version") == 0)
            options.version = true;
        else
            return false;
    }
    return true;
}

// The returned pointers are borrowed from the list and take no reference of their own, so they
// must not be used after the list is freed with its devices unreferenced. A device whose
// descriptor cannot be read is left out and so does not count as connected.
std::vector<libusb_device*> qlxDevices(libusb_device** list, ssize_t count)
{
    std::vector<libusb_device*> found;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) == LIBUSB_SUCCESS && descriptor.idVendor == 0x0D8C &&
            descriptor.idProduct == 0x0103)
            found.push_back(list[i]);
    }
    return found;
}

// Prints the device's lines; true when the setting can be written to it (or was).
bool checkDevice(libusb_device* device, const check::StoredSetting& setting, bool write)
{
    const int bus = libusb_get_bus_number(device);
    const int address = libusb_get_device_address(device);
    std::printf("QLX-MV26 %s: bus %03d, address %03d (/dev/bus/usb/%03d/%03d)\n",
                platform::host::usbSysfsName(device).c_str(), bus, address, bus, address);
    libusb_device_handle* handle = nullptr;
    // A failed open does not end the check: its code goes to deviceAccess to be put into words,
    // and the way is still examined, with whatever handle there is.
    const int opened = libusb_open(device, &handle);
    const check::Finding access = check::deviceAccess(device, opened);
    line("access:", access);
    const check::Finding way = check::settingWay(device, handle);
    line("way:", way);
    const bool writable = access.fine && way.fine;
    // Without --write the result is whether a write could be made. With --write, a device that
    // fails either finding gets "not tried" and counts as not written.
    if (!write || !writable) {
        if (handle)
            libusb_close(handle);
        if (write)
            line("write:", {false, "not tried"});
        return writable;
    }
    const check::Finding written = check::writeDrc(handle, setting.value);
    line("write:", written);
    return written.fine;
}

}  // namespace

int main(int argc, char* argv[])
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    // Help is tested before version, so giving both prints the usage. Both return before the
    // setting is read or libusb is started.
    if (options.help) {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("qlx-mv26-check %s\n", QLX_MV26_VERSION);
        return 0;
    }

    // Read once, before the devices are walked, so that each device is offered the same value and
    // the setting line below reports that same value.
    const check::StoredSetting setting = check::storedSetting();
    libusb_context* context = nullptr;
    std::size_t devices = 0;
    std::size_t writable = 0;
    // A failed start is not the end of the run: the setting, agent and resume lines still follow.
    // The device count stays 0, so the exit status is 1.
    if (libusb_init(&context) != LIBUSB_SUCCESS) {
        std::printf("USB: libusb cannot start here, so no device can be seen\n");
        context = nullptr;
    } else {
        // Keeps libusb's own messages out of the output, where failures are told in the check's
        // own lines.
        libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        // A negative count is an error code, not a list, so there is nothing to walk or to free.
        if (count >= 0) {
            for (libusb_device* device : qlxDevices(list, count)) {
                ++devices;
                writable += checkDevice(device, setting, options.write) ? 1 : 0;
            }
            // The 1 also drops the list's reference on each device, so this has to come after the
            // loop, and before libusb_exit.
            libusb_free_device_list(list, 1);
        }
        libusb_exit(context);
    }
    if (devices == 0)
        std::printf("No QLX-MV26 (USB 0d8c:0103) is connected.\n");

    std::printf("Setting, agent and resume, for this user:\n");
    line("setting:", setting.finding);
    // The argument is true when the stored value is 0, "DRC off", which is the case where a login
    // item starts the agent.
    line("agent:", check::agentRunning(setting.value == 0));
    line("resume:", check::resumeHeard(std::chrono::seconds(2)));

    // Must come before the comparison below: with no device, 0 == 0 would be reported as OK.
    if (devices == 0)
        return kNoDevice;
    // With two devices connected and one writable this is 1 == 2, so the line reads "NOT OK: 1 of
    // 2" and the status is 2.
    const bool all = writable == devices;
    std::printf("%s: %zu of %zu connected QLX-MV26 %s.\n", all ? "OK" : "NOT OK", writable, devices,
                options.write ? "written" : "can be written");
    return all ? kAllWritable : kNotWritable;
}
