// Shared file lists: the session's login items.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

using OSStatus = SInt32;
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus fnfErr = -43;
inline constexpr OSStatus paramErr = -50;

struct __LSSharedFileList;
struct __LSSharedFileListItem;
using LSSharedFileListRef = __LSSharedFileList*;
using LSSharedFileListItemRef = __LSSharedFileListItem*;
struct FSRef;
using IconRef = void*;

#define kLSSharedFileListSessionLoginItems CFSTR("com.apple.LSSharedFileList.SessionLoginItems")

// Where an insert goes: after this marker means at the end of the list.
LSSharedFileListItemRef __LSSharedFileListItemLast();
#define kLSSharedFileListItemLast __LSSharedFileListItemLast()

LSSharedFileListRef LSSharedFileListCreate(CFAllocatorRef allocator, CFStringRef listType, CFTypeRef listOptions);
// The items as of this call, in list order, owned by the caller.
CFArrayRef LSSharedFileListCopySnapshot(LSSharedFileListRef list, UInt32* seed);
OSStatus LSSharedFileListItemResolve(LSSharedFileListItemRef item, UInt32 flags, CFURLRef* outURL, FSRef* outRef);
OSStatus LSSharedFileListItemRemove(LSSharedFileListRef list, LSSharedFileListItemRef item);
LSSharedFileListItemRef LSSharedFileListInsertItemURL(LSSharedFileListRef list, LSSharedFileListItemRef insertAfter,
                                                      CFStringRef displayName, IconRef icon, CFURLRef url,
                                                      CFDictionaryRef propertiesToSet, CFArrayRef propertiesToClear);
