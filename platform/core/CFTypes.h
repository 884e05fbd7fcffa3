// The Core Foundation object types behind the opaque references.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <platform/Runtime.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::core {

// A new counted object, entered in the ledger until its last CFRelease.
template <typename T, typename... Args>
T* makeCF(Args&&... args)
{
    auto* object = new T(std::forward<Args>(args)...);
    object->handle = runtime().ledger().obtained(object->kind);
    return object;
}

}  // namespace platform::core

struct __CFNumber final : __CFType {
    static constexpr char typeName[] = "CFNumber";
    explicit __CFNumber(std::int64_t value) : __CFType(typeName), value(value) {}
    const std::int64_t value;
};

struct __CFDictionary final : __CFType {
    static constexpr char typeName[] = "CFDictionary";
    __CFDictionary() : __CFType(typeName) {}
    ~__CFDictionary() override;
    std::map<std::string, CFTypeRef> values;
};

struct __CFArray final : __CFType {
    static constexpr char typeName[] = "CFArray";
    explicit __CFArray(std::vector<CFTypeRef> retained) : __CFType(typeName), values(std::move(retained)) {}
    ~__CFArray() override;
    const std::vector<CFTypeRef> values;
};

struct __CFURL final : __CFType {
    static constexpr char typeName[] = "CFURL";
    explicit __CFURL(std::optional<std::string> path) : __CFType(typeName), path(std::move(path)) {}
    const std::optional<std::string> path;
};

struct __CFUUID final : __CFType {
    static constexpr char typeName[] = "CFUUID";
    explicit __CFUUID(CFUUIDBytes bytes) : __CFType(typeName, Constant), bytes(bytes) {}
    const CFUUIDBytes bytes;
};

namespace platform::core {

// Constant UUIDs are made once per value and live as long as the runtime. A program asks for a
// handful, so a list searched in turn serves them.
class ConstantUUIDs {
public:
    CFUUIDRef get(const CFUUIDBytes& bytes);

private:
    std::vector<std::unique_ptr<__CFUUID>> uuids_;
};

bool sameUUID(CFUUIDRef uuid, const CFUUIDBytes& bytes);
std::string textOf(CFStringRef string);

}  // namespace platform::core
