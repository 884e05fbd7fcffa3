// Shared file lists over the backend's login-item store.
#include "CFTypes.h"

#include <CoreServices/LaunchServices.h>

#include <memory>
#include <string_view>

using platform::runtime;
using platform::core::makeCF;

// The list holds no entries of its own; a snapshot, removal or insertion goes straight to the
// backend's store. The object mainly gives callers something to pass back and the log a handle.
struct __LSSharedFileList final : __CFType {
    __LSSharedFileList() : __CFType("LSSharedFileList") {}
};

// An entry's identifier is a view into its listing's names, which every item of a snapshot shares.
struct __LSSharedFileListItem final : __CFType {
    // The names are taken by value and moved into the member. Moving the pointer leaves the string
    // itself in place, so a view made before the call still points into it.
    __LSSharedFileListItem(std::shared_ptr<const std::string> names, std::string_view entry,
                           Lifetime lifetime = Counted)
        : __CFType("LSSharedFileListItem", lifetime), names(std::move(names)), entry(entry)
    {
    }
    // Keeps the text behind entry alive, so an item may outlive the snapshot array and the listing
    // it came from. It is null in the constant last item, whose entry is empty.
    const std::shared_ptr<const std::string> names;
    const std::string_view entry;  // into *names
};

LSSharedFileListItemRef __LSSharedFileListItemLast()
{
    // A marker, not an entry in the store: callers recognise it by its address, so there must be
    // exactly one, and it is built on first use.
    static __LSSharedFileListItem last{nullptr, {}, __CFType::Constant};
    return &last;
}

LSSharedFileListRef LSSharedFileListCreate(CFAllocatorRef, CFStringRef listType, CFTypeRef)
{
    // The test for the list type comes first, so the backend is not asked about other kinds of
    // list.
    if (!CFEqual(listType, kLSSharedFileListSessionLoginItems) || !runtime().backends().loginItems.available()) {
        runtime().record("LSSharedFileListCreate", "null");
        return nullptr;
    }
    auto* list = makeCF<__LSSharedFileList>();
    runtime().record("LSSharedFileListCreate", list->handle);
    return list;
}

CFArrayRef LSSharedFileListCopySnapshot(LSSharedFileListRef list, UInt32* seed)
{
    // Set before the checks below, so the caller reads 0 even when the call returns null.
    if (seed)
        *seed = 0;
    if (!list)
        return nullptr;
    const auto listing = runtime().backends().loginItems.listing();
    // No listing gives null, while a listing without names goes on to give an empty array, so
    // callers can tell the two apart.
    if (!listing) {
        runtime().record("LSSharedFileListCopySnapshot", list->handle, "null");
        return nullptr;
    }
    std::vector<CFTypeRef> items;
    items.reserve(listing->names.size());
    for (const std::string_view entry : listing->names)
        items.push_back(makeCF<__LSSharedFileListItem>(listing->text, entry));
    auto* snapshot = makeCF<__CFArray>(std::move(items));
    if (runtime().recording())
        runtime().record("LSSharedFileListCopySnapshot", list->handle, snapshot->handle);
    return snapshot;
}

// Looks the item up by its entry text and passes the backend's status through. outURL is nulled
// first, so it holds a URL only after noErr, and that URL is the caller's to release.
OSStatus LSSharedFileListItemResolve(LSSharedFileListItemRef item, UInt32, CFURLRef* outURL, FSRef*)
{
    if (outURL)
        *outURL = nullptr;
    if (!item || item == kLSSharedFileListItemLast)
        return paramErr;
    auto resolution = runtime().backends().loginItems.resolve(item->entry);
    if (runtime().recording())
        runtime().record("LSSharedFileListItemResolve", item->handle,
                         resolution.status == noErr ? resolution.path.value_or("(no path)")
                                                    : "status " + std::to_string(resolution.status));
    // Must come after the record above, which still reads the path that is moved out here.
    if (resolution.status == noErr && outURL)
        *outURL = makeCF<__CFURL>(std::move(resolution.path));
    return resolution.status;
}

// The store finds the entry by its text; the list is only checked for null. The item object stays
// valid afterwards because it holds its own share of the names.
OSStatus LSSharedFileListItemRemove(LSSharedFileListRef list, LSSharedFileListItemRef item)
{
    if (!list || !item || item == kLSSharedFileListItemLast)
        return paramErr;
    const OSStatus status = runtime().backends().loginItems.remove(item->entry);
    runtime().record("LSSharedFileListItemRemove", item->handle, std::to_string(status));
    return status;
}

// The name, icon and property arguments are ignored. The item returned carries the identifier the
// backend gave the new entry, not the path, so it can be passed to resolve or remove like one from
// a snapshot.
LSSharedFileListItemRef LSSharedFileListInsertItemURL(LSSharedFileListRef list, LSSharedFileListItemRef insertAfter,
                                                      CFStringRef, IconRef, CFURLRef url, CFDictionaryRef,
                                                      CFArrayRef)
{
    // Only appending is supported; that is all the suite asks for.
    if (!list || insertAfter != kLSSharedFileListItemLast || !url || !url->path) {
        runtime().record("LSSharedFileListInsertItemURL", "null", "unsupported");
        return nullptr;
    }
    const auto entry = runtime().backends().loginItems.insertLast(*url->path);
    if (!entry) {
        runtime().record("LSSharedFileListInsertItemURL", "null", *url->path);
        return nullptr;
    }
    // Not make_shared, whose control block the agent, built without RTTI, cannot link.
    auto name = std::shared_ptr<const std::string>(new std::string(std::move(*entry)));
    auto* item = makeCF<__LSSharedFileListItem>(name, *name);
    runtime().record("LSSharedFileListInsertItemURL", item->handle, *url->path);
    return item;
}
