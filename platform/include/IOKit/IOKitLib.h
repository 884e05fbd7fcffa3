// The I/O Kit registry as the suite uses it: matching dictionaries, service lookup, iterators and
// matching notifications delivered through a notification port on the run loop.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

using kern_return_t = int;
using IOReturn = kern_return_t;
using mach_port_t = UInt32;
using io_object_t = UInt32;
using io_iterator_t = io_object_t;
using io_service_t = io_object_t;
using io_name_t = char[128];

inline constexpr mach_port_t kIOMasterPortDefault = 0;

inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xe00002bc);
inline constexpr IOReturn kIOReturnNoMemory = static_cast<IOReturn>(0xe00002bd);
inline constexpr IOReturn kIOReturnNoResources = static_cast<IOReturn>(0xe00002be);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xe00002c2);
inline constexpr IOReturn kIOReturnExclusiveAccess = static_cast<IOReturn>(0xe00002c5);
inline constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xe00002c7);
inline constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xe00002cd);
inline constexpr IOReturn kIOReturnNotPermitted = static_cast<IOReturn>(0xe00002e2);
inline constexpr IOReturn kIOReturnNoDevice = static_cast<IOReturn>(0xe00002c0);
inline constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xe00002f0);
inline constexpr IOReturn kIOReturnTimeout = static_cast<IOReturn>(0xe00002d6);
inline constexpr IOReturn kIOReturnAborted = static_cast<IOReturn>(0xe00002eb);
inline constexpr IOReturn kIOReturnUnderrun = static_cast<IOReturn>(0xe00002e7);
inline constexpr IOReturn kIOReturnOverrun = static_cast<IOReturn>(0xe00002e8);
inline constexpr IOReturn kIOReturnIOError = static_cast<IOReturn>(0xe00002ca);
inline constexpr IOReturn kIOReturnBusy = static_cast<IOReturn>(0xe00002d5);
inline constexpr IOReturn kIOReturnNotResponding = static_cast<IOReturn>(0xe00002ed);
inline constexpr IOReturn kIOUSBPipeStalled = static_cast<IOReturn>(0xe000404f);

inline constexpr const char* kIOFirstMatchNotification = "IOServiceFirstMatch";
inline constexpr const char* kIOTerminatedNotification = "IOServiceTerminate";

// A new matching dictionary for the class, owned by the caller.
CFMutableDictionaryRef IOServiceMatching(const char* name);

// Takes over `matching` whatever the outcome.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing);

// The next object, owned by the caller, or 0 at the end. Reaching the end arms a notification.
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);

struct IONotificationPort;
using IONotificationPortRef = IONotificationPort*;
using IOServiceMatchingCallback = void (*)(void* refCon, io_iterator_t iterator);

IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort);
void IONotificationPortDestroy(IONotificationPortRef notify);
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);

// Takes over `matching`. A first-match iterator starts with the matching services already present,
// a terminate iterator starts empty; the callback runs again only once the iterator has been drained.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort, const char* notificationType,
                                               CFDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification);
