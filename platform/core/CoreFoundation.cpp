/*
 * Implements the Core Foundation calls over plain C++ objects that carry their own retain count.
 * Objects made through makeCF enter the runtime's ledger and leave it in CFRelease, which also
 * deletes them; containers retain what they are given and release it when destroyed. Functions
 * with Create or Copy in their name hand the caller a reference to release, while Get functions
 * lend one. Constant UUIDs stand apart: the runtime's list owns them, and retain and release leave
 * them alone.
 */
#include "CFTypes.h"

#include <cstring>

using platform::runtime;
using platform::core::makeCF;
using platform::core::textOf;

// Gives back the reference CFDictionarySetValue took for each value; a value held by nobody else
// is deleted here.
__CFDictionary::~__CFDictionary()
{
    for (const auto& [key, value] : values)
        CFRelease(value);
}

// The constructor takes references that are already retained, so each is released exactly once
// here.
__CFArray::~__CFArray()
{
    for (CFTypeRef value : values)
        CFRelease(value);
}

namespace {
const __CFType* objectOf(CFTypeRef reference)
{
    return static_cast<const __CFType*>(reference);
}
}  // namespace

CFTypeRef CFRetain(CFTypeRef reference)
{
    const __CFType* object = objectOf(reference);
    // Null and uncounted objects pass through unchanged.
    if (object && object->lifetime == __CFType::Counted)
        ++object->retainCount;
    return reference;
}

void CFRelease(CFTypeRef reference)
{
    const __CFType* object = objectOf(reference);
    if (!object || object->lifetime == __CFType::Constant)
        return;
    runtime().record("CFRelease", object->handle);
    // With a count of 2 this leaves 1 and the object stays; with a count of 1 it reaches 0 and the
    // object goes.
    if (--object->retainCount > 0)
        return;
    // The ledger entry is removed first because the handle is part of the object deleted next.
    runtime().ledger().released(object->handle);
    delete object;
}

CFIndex CFGetRetainCount(CFTypeRef reference)
{
    return reference ? objectOf(reference)->retainCount : 0;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, UInt32)
{
    return text ? makeCF<__CFString>(std::string(text)) : nullptr;
}

const char* CFStringGetCStringPtr(CFStringRef string, UInt32)
{
    // Points into the string's own storage, so it is valid only while the string lives.
    return string ? string->text.c_str() : nullptr;
}

Boolean CFStringHasPrefix(CFStringRef string, CFStringRef prefix)
{
    if (!string || !prefix)
        return false;
    // compare stops at the end of the string, so "ab" lacks the prefix "abc", while an empty
    // prefix matches any string.
    return string->text.compare(0, prefix->text.size(), prefix->text) == 0;
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b)
{
    // Identity comes first, which also makes two nulls equal.
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    if (auto* sa = __CFCast<__CFString>(a))
        if (auto* sb = __CFCast<__CFString>(b))
            return sa->text == sb->text;
    if (auto* na = __CFCast<__CFNumber>(a))
        if (auto* nb = __CFCast<__CFNumber>(b))
            return na->value == nb->value;
    if (auto* ua = __CFCast<__CFUUID>(a))
        if (auto* ub = __CFCast<__CFUUID>(b))
            return platform::core::sameUUID(ua, ub->bytes);
    // Reached by objects of differing types, and by dictionaries, arrays and URLs, which are equal
    // only to themselves.
    return false;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr)
{
    if (type != kCFNumberSInt32Type || !valuePtr)
        return nullptr;
    SInt32 value = 0;
    std::memcpy(&value, valuePtr, sizeof value);
    auto* number = makeCF<__CFNumber>(value);
    // The check avoids building the text when no calls are being recorded.
    if (runtime().recording())
        runtime().record("CFNumberCreate", number->handle, "SInt32 " + std::to_string(value));
    return number;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr)
{
    if (!number || type != kCFNumberSInt32Type || !valuePtr)
        return false;
    const auto value = static_cast<SInt32>(number->value);
    std::memcpy(valuePtr, &value, sizeof value);
    // The number is stored in 64 bits. One that does not fit is still written cut down, but
    // reported as false: 4294967297 writes 1.
    return value == number->value;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef)
{
    return makeCF<__CFDictionary>();
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFStringRef key, CFTypeRef value)
{
    if (!dictionary || !key)
        return;
    // Retained before the old value is released, so setting the same value again cannot delete it
    // in between.
    CFRetain(value);
    // Stores the value if the key is new; otherwise the slot keeps the old value, which the branch
    // below swaps out.
    auto [slot, inserted] = dictionary->values.try_emplace(key->text, value);
    if (!inserted) {
        CFRelease(slot->second);
        slot->second = value;
    }
    runtime().record("CFDictionarySetValue", dictionary->handle, key->text);
}

CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFStringRef key)
{
    if (!dictionary || !key)
        return nullptr;
    const auto found = dictionary->values.find(key->text);
    // The value is lent: it stays valid while the dictionary holds it, unless the caller retains
    // it.
    return found == dictionary->values.end() ? nullptr : found->second;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary)
{
    return dictionary ? static_cast<CFIndex>(dictionary->values.size()) : 0;
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    return array ? static_cast<CFIndex>(array->values.size()) : 0;
}

CFTypeRef CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    // Checked before the cast to an unsigned index, which would turn -1 into a huge one.
    if (!array || index < 0 || index >= CFArrayGetCount(array))
        return nullptr;
    return array->values[static_cast<std::size_t>(index)];
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path, CFURLPathStyle, Boolean)
{
    return path ? makeCF<__CFURL>(path->text) : nullptr;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle)
{
    if (!url || !url->path)
        return nullptr;
    return makeCF<__CFString>(*url->path);
}

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
                                         UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8,
                                         UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                         UInt8 byte14, UInt8 byte15)
{
    return runtime().constantUUIDs().get({byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7, byte8, byte9,
                                          byte10, byte11, byte12, byte13, byte14, byte15});
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid)
{
    return uuid ? uuid->bytes : CFUUIDBytes{};
}

namespace platform::core {

namespace {
std::array<UInt8, 16> bytesOf(const CFUUIDBytes& uuid)
{
    // Copied into an array because arrays compare with ==, byte by byte.
    std::array<UInt8, 16> bytes{};
    std::memcpy(bytes.data(), &uuid, bytes.size());
    return bytes;
}
}  // namespace

CFUUIDRef ConstantUUIDs::get(const CFUUIDBytes& bytes)
{
    for (const auto& uuid : uuids_)
        if (sameUUID(uuid.get(), bytes))
            return uuid.get();
    // The list owns the UUID through a pointer, so references handed out earlier stay valid when
    // the vector grows.
    return uuids_.emplace_back(std::make_unique<__CFUUID>(bytes)).get();
}

bool sameUUID(CFUUIDRef uuid, const CFUUIDBytes& bytes)
{
    return uuid && bytesOf(uuid->bytes) == bytesOf(bytes);
}

std::string textOf(CFStringRef string)
{
    return string ? string->text : std::string();
}

}  // namespace platform::core
