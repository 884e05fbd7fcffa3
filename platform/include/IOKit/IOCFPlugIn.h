// COM-style plug-in interfaces that the USB user client hands out.
#pragma once

#include <IOKit/IOKitLib.h>

using HRESULT = SInt32;
using ULONG = UInt32;
using LPVOID = void*;
using REFIID = CFUUIDBytes;

inline constexpr HRESULT S_OK = 0;
// The literal exceeds SInt32's maximum, so the cast makes it negative; S_OK is zero.
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004);

// Expanded first in each interface struct, so all begin with the same slots; keep their order. The
// last member has no semicolon because the user of the macro supplies it.
#define IUNKNOWN_C_GUTS                                                  \
    void* _reserved;                                                     \
    HRESULT (*QueryInterface)(void* thisPointer, REFIID iid, LPVOID* ppv); \
    ULONG (*AddRef)(void* thisPointer);                                  \
    ULONG (*Release)(void* thisPointer)

struct IOCFPlugInInterface {
    IUNKNOWN_C_GUTS;
};

#define kIOCFPlugInInterfaceID                                                                                  \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0xC2, 0x44, 0xE8, 0x58, 0x10, 0x9C, 0x11, 0xD4, 0x91, 0xD4, 0x00, \
                                   0x50, 0xE4, 0xC6, 0x42, 0x6F)

// Yields a pointer to a table pointer: call (*p)->QueryInterface(p, ...), passing p itself as
// thisPointer.
kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType, CFUUIDRef interfaceType,
                                                IOCFPlugInInterface*** theInterface, SInt32* theScore);
// Takes the handle by value, so the caller's own variable still holds the old pointer afterwards.
kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** interface);
