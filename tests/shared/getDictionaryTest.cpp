/*
 * Checks the USB matching dictionary on a simulated world: its entries, their number type and who
 * owns what. Each test makes its World first, because the CoreFoundation and IOKit calls are
 * logged and their handles tracked there, and ends by asking that no handle is outstanding. One
 * dictionary is given back with CFRelease, another by passing it to a lookup.
 */
#include "getDictionary.h"

#include <IOKit/usb/IOUSBLib.h>
#include <gtest/gtest.h>
#include <sim/World.h>

namespace {

TEST(getDictionary, NamesTheDeviceClassAndBothIdsAsSigned32BitNumbers)
{
    platform::sim::World world;
    CFMutableDictionaryRef matching = getDictionary();
    ASSERT_NE(matching, nullptr);

    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(matching, CFSTR("IOProviderClass")), CFSTR("IOUSBDevice")));
    EXPECT_EQ(CFDictionaryGetCount(matching), 3);

    const auto* vendor = static_cast<CFNumberRef>(CFDictionaryGetValue(matching, CFSTR("idVendor")));
    const auto* product = static_cast<CFNumberRef>(CFDictionaryGetValue(matching, CFSTR("idProduct")));
    ASSERT_TRUE(vendor && product);
    SInt32 id = 0;
    ASSERT_TRUE(CFNumberGetValue(vendor, kCFNumberSInt32Type, &id));
    EXPECT_EQ(id, 0x0D8C);
    ASSERT_TRUE(CFNumberGetValue(product, kCFNumberSInt32Type, &id));
    EXPECT_EQ(id, 0x0103);
    // The numbers were released once stored: the dictionary holds the only reference.
    EXPECT_EQ(CFGetRetainCount(vendor), 1);
    EXPECT_EQ(CFGetRetainCount(product), 1);
    const auto& calls = world.log().calls();
    // 3468 is 0x0D8C in decimal. The log shows the type used at creation, which CFNumberGetValue
    // above cannot, as it converts from other widths too.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const auto& call) { return call.name == "CFNumberCreate" && call.detail == "SInt32 3468"; }));

    CFRelease(matching);
    EXPECT_TRUE(world.outstandingHandles().empty());
}

TEST(getDictionary, EachCallMakesAFreshDictionaryThatALookupTakesOver)
{
    platform::sim::World world;
    CFMutableDictionaryRef first = getDictionary();
    CFMutableDictionaryRef second = getDictionary();
    EXPECT_NE(first, second);
    CFRelease(first);

    io_iterator_t iterator = 0;
    // The lookup consumes one reference to the dictionary, so a CFRelease of second here would be
    // one too many.
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, second, &iterator), 0);
    IOObjectRelease(iterator);
    EXPECT_TRUE(world.outstandingHandles().empty());
}

}  // namespace
