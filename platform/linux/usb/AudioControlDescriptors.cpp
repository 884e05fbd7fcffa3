/*
 * Tells from a USB configuration descriptor whether a given feature unit is the sole one to
 * declare a control on its master channel. Both entry points fetch a descriptor, hand it to an
 * owner that frees it and pass it to declares(), which walks the class-specific bytes of the
 * matching audio control interface. Whatever cannot be fetched or found gives false.
 */
#include "usb/AudioControlDescriptors.h"

#include <libusb.h>

#include <memory>

namespace platform::host {

namespace {

constexpr unsigned char kClassSpecificInterface = 0x24;
constexpr unsigned char kFeatureUnit = 0x06;

const libusb_interface_descriptor* audioControl(const libusb_config_descriptor& config, int interface)
{
    for (int i = 0; i < config.bNumInterfaces; ++i)
        for (int alt = 0; alt < config.interface[i].num_altsetting; ++alt) {
            const libusb_interface_descriptor& each = config.interface[i].altsetting[alt];
            // Protocol 0 is version 1.0 of the class; 2.0 lays its feature units out differently.
            if (each.bInterfaceNumber == interface && each.bAlternateSetting == 0 &&
                each.bInterfaceClass == LIBUSB_CLASS_AUDIO && each.bInterfaceSubClass == 1 &&
                each.bInterfaceProtocol == 0)
                return &each;
        }
    return nullptr;
}

bool declares(const libusb_config_descriptor& config, int interface, int unit, int selector)
{
    const libusb_interface_descriptor* control = audioControl(config, interface);
    if (!control)
        return false;

    bool declaredByUnit = false;
    int declaringUnits = 0;
    const unsigned char* bytes = control->extra;
    const int length = control->extra_length;
    // Each descriptor starts with its own length. One below 2 could stall the walk and one past
    // the end would read outside the buffer, so either ends it; units counted before still stand.
    for (int at = 0; at + 2 <= length && bytes[at] >= 2 && at + bytes[at] <= length; at += bytes[at]) {
        const unsigned char* descriptor = bytes + at;
        const int size = descriptor[0];
        if (size < 7 || descriptor[1] != kClassSpecificInterface || descriptor[2] != kFeatureUnit)
            continue;
        // bmaControls(0), the master channel's, is bControlSize bytes, least significant first.
        const int controlSize = descriptor[5];
        // Selector 10 is bit 9: byte 9 / 8 = 1 of the mask, bit 9 % 8 = 1 in it.
        const int bit = selector - 1;
        if (bit / 8 >= controlSize || 6 + controlSize > size)
            continue;
        if (descriptor[6 + bit / 8] & (1 << (bit % 8))) {
            ++declaringUnits;
            declaredByUnit = declaredByUnit || descriptor[3] == unit;
        }
    }
    // A second unit declaring the same control makes this false, even when the asked unit declares
    // it too.
    return declaredByUnit && declaringUnits == 1;
}

using ConfigDescriptor = std::unique_ptr<libusb_config_descriptor, void (*)(libusb_config_descriptor*)>;

}  // namespace

bool declaresOnlyMasterControl(libusb_device* device, int interface, int unit, int selector)
{
    libusb_config_descriptor* raw = nullptr;
    // Selector 0 would make the bit index -1, and shifting by that is undefined.
    if (selector < 1 || libusb_get_active_config_descriptor(device, &raw) != LIBUSB_SUCCESS)
        return false;
    const ConfigDescriptor config(raw, libusb_free_config_descriptor);
    return declares(*config, interface, unit, selector);
}

bool declaresOnlyMasterControl(libusb_device* device, std::uint8_t configuration, int interface, int unit,
                               int selector)
{
    libusb_config_descriptor* raw = nullptr;
    if (selector < 1 || libusb_get_config_descriptor_by_value(device, configuration, &raw) != LIBUSB_SUCCESS)
        return false;
    const ConfigDescriptor config(raw, libusb_free_config_descriptor);
    return declares(*config, interface, unit, selector);
}

}  // namespace platform::host
