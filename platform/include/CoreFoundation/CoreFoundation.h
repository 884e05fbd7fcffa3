// Core Foundation as the suite uses it: reference-counted objects, strings, numbers, dictionaries,
// arrays, file URLs, constant UUIDs and the run loop. Single-threaded, like the programs on it.
#pragma once

#include <cstdint>

using Boolean = unsigned char;
using UInt8 = std::uint8_t;
using UInt16 = std::uint16_t;
using UInt32 = std::uint32_t;
using SInt32 = std::int32_t;
using CFIndex = long;
using CFTimeInterval = double;

// Every Core Foundation object derives from __CFType; the ownership rules of CFRelease apply.
#include <CoreFoundation/CFObject.h>
struct __CFNumber;
struct __CFDictionary;
struct __CFArray;
struct __CFURL;
struct __CFUUID;
struct __CFRunLoop;
struct __CFRunLoopSource;
struct __CFAllocator;

using CFTypeRef = const void*;
using CFStringRef = const __CFString*;
using CFNumberRef = const __CFNumber*;
using CFDictionaryRef = const __CFDictionary*;
using CFMutableDictionaryRef = __CFDictionary*;
using CFArrayRef = const __CFArray*;
using CFURLRef = const __CFURL*;
using CFUUIDRef = const __CFUUID*;
using CFRunLoopRef = __CFRunLoop*;
using CFRunLoopSourceRef = __CFRunLoopSource*;
using CFAllocatorRef = const __CFAllocator*;

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);

// Strings. CFSTR gives an immortal constant, one per place it is written, as on the platform.
#define CFSTR(text) ([]() -> CFStringRef { static const __CFString constant{"" text "", __CFString::Constant}; return &constant; }())
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, UInt32 encoding);
// The string's UTF-8 bytes; valid while the string lives.
const char* CFStringGetCStringPtr(CFStringRef string, UInt32 encoding);
Boolean CFStringHasPrefix(CFStringRef string, CFStringRef prefix);
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
inline constexpr UInt32 kCFStringEncodingUTF8 = 0x08000100;

// Numbers.
enum CFNumberType : CFIndex { kCFNumberSInt32Type = 3 };
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* valuePtr);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr);

// Dictionaries keyed by strings; a dictionary keeps its own reference to each value.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator);
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFStringRef key, CFTypeRef value);
CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFStringRef key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);

// Arrays: an array keeps its own reference to each value.
CFIndex CFArrayGetCount(CFArrayRef array);
CFTypeRef CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

// File URLs.
enum CFURLPathStyle : CFIndex { kCFURLPOSIXPathStyle = 0 };
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef path, CFURLPathStyle style,
                                       Boolean isDirectory);
// A new string, or null for a URL that has no file-system path.
CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle style);

// Constant UUIDs are uniqued and never freed.
struct CFUUIDBytes {
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
};
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef allocator, UInt8 byte0, UInt8 byte1, UInt8 byte2,
                                         UInt8 byte3, UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7,
                                         UInt8 byte8, UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12,
                                         UInt8 byte13, UInt8 byte14, UInt8 byte15);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

// The run loop. Sources fire only while the loop runs in one of the modes they were added to.
#define kCFRunLoopDefaultMode CFSTR("kCFRunLoopDefaultMode")
enum CFRunLoopRunResult : SInt32 {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};
CFRunLoopRef CFRunLoopGetCurrent();
CFRunLoopRef CFRunLoopGetMain();
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode);
CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);
void CFRunLoopRun();
void CFRunLoopStop(CFRunLoopRef loop);
