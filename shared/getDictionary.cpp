/*
 * Builds the IOKit matching dictionary that selects USB devices by vendor 0x0D8C and product
 * 0x0103 together, or gives null when IOServiceMatching does.
 */
#include "getDictionary.h"

#include <IOKit/usb/IOUSBLib.h>

namespace {
constexpr SInt32 kQLXVendorID = 0x0D8C;
constexpr SInt32 kQLXProductID = 0x0103;
}  // namespace

CFMutableDictionaryRef getDictionary()
{
    CFMutableDictionaryRef matchingDict = IOServiceMatching(kIOUSBDeviceClassName);
    if (!matchingDict)
        return nullptr;

    SInt32 usbVendor = kQLXVendorID;
    CFNumberRef refVendorId = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &usbVendor);
    CFDictionarySetValue(matchingDict, CFSTR(kUSBVendorID), refVendorId);
    // The dictionary retains the number it was given, so the reference from CFNumberCreate is
    // dropped here.
    CFRelease(refVendorId);

    SInt32 usbProduct = kQLXProductID;
    CFNumberRef refProductId = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &usbProduct);
    CFDictionarySetValue(matchingDict, CFSTR(kUSBProductID), refProductId);
    CFRelease(refProductId);

    return matchingDict;
}
