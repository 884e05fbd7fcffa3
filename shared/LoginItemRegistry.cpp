/*
 * Keeps the DRC choice as the presence or absence of a session login item, with no other store.
 * Asking and removing share one walk, which takes a new snapshot on each call and stops at the
 * first entry that resolves into the target, so a change made elsewhere is seen at the next
 * question. The utility and the agent differ just in the target they ask about: the fixed install
 * path for one, the running bundle's own path for the other.
 */
#include "LoginItemRegistry.h"

#include "InstallPaths.h"
#include "LoginItemRule.h"

#include <CoreServices/LaunchServices.h>
#include <Foundation/Foundation.h>

namespace {

// An entry that cannot be resolved counts as no match, so the walk goes on to the next one. The
// url and path obtained here are released here.
bool resolvesInto(LSSharedFileListItemRef item, CFStringRef target)
{
    CFURLRef url = nullptr;
    if (LSSharedFileListItemResolve(item, 0, &url, nullptr) != noErr)
        return false;
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    const bool matches = path && isLoginItemFor(CFStringGetCStringPtr(path, kCFStringEncodingUTF8),
                                                CFStringGetCStringPtr(target, kCFStringEncodingUTF8));
    if (path)
        CFRelease(path);
    CFRelease(url);
    return matches;
}

// Walks a fresh snapshot to the first entry for `target` and hands it to `atMatch` with the list.
template <typename AtMatch>
bool walkLoginItems(CFStringRef target, AtMatch atMatch)
{
    // Every path begins with the empty string: an unknown target must match nothing, or the agent
    // would take anyone's entry for its own and a removal would take that entry.
    const char* text = target ? CFStringGetCStringPtr(target, kCFStringEncodingUTF8) : nullptr;
    if (!text || !*text)
        return false;
    LSSharedFileListRef loginItems = LSSharedFileListCreate(nullptr, kLSSharedFileListSessionLoginItems, nullptr);
    if (!loginItems)
        return false;
    bool found = false;
    UInt32 seedValue = 0;
    if (CFArrayRef snapshot = LSSharedFileListCopySnapshot(loginItems, &seedValue)) {
        for (CFIndex i = 0; i < CFArrayGetCount(snapshot); ++i) {
            auto item = (LSSharedFileListItemRef)CFArrayGetValueAtIndex(snapshot, i);
            if (resolvesInto(item, target)) {
                // The item is borrowed from the snapshot, so atMatch has to run before the
                // snapshot is released and must not keep the item.
                atMatch(loginItems, item);
                found = true;
                break;
            }
        }
        CFRelease(snapshot);
    }
    CFRelease(loginItems);
    return found;
}

}  // namespace

bool hasLoginItem(CFStringRef target)
{
    return walkLoginItems(target, [](LSSharedFileListRef, LSSharedFileListItemRef) {});
}

void removeLoginItem(CFStringRef target)
{
    walkLoginItems(target, [](LSSharedFileListRef list, LSSharedFileListItemRef item) {
        LSSharedFileListItemRemove(list, item);
    });
}

void addLoginItem(CFStringRef path)
{
    // The last argument marks the path as a directory, which an application bundle is.
    CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, true);
    LSSharedFileListRef loginItems = LSSharedFileListCreate(nullptr, kLSSharedFileListSessionLoginItems, nullptr);
    if (loginItems) {
        LSSharedFileListItemRef item = LSSharedFileListInsertItemURL(loginItems, kLSSharedFileListItemLast, nullptr,
                                                                     nullptr, url, nullptr, nullptr);
        if (item)
            CFRelease(item);
        CFRelease(loginItems);
    }
    if (url)
        CFRelease(url);
}

namespace utility {
bool isEnableLoginItem()
{
    return hasLoginItem(CFSTR(QLX_MV26_STARTUPAPP));
}
}  // namespace utility

namespace agent {
// An agent running from another folder does not take an entry for the install location as its own,
// so drcValue gives 1 there.
bool isEnableLoginItem()
{
    return hasLoginItem(NSBundle::mainBundle()->bundlePath());
}
}  // namespace agent
