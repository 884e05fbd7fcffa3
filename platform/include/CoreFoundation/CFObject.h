// The object model behind every Core Foundation reference. Code on the platform only passes these
// around by reference; CFSTR needs the string type complete.
#pragma once

#include <string>

struct __CFType {
    // Constants are never freed; CFRetain and CFRelease leave them alone.
    enum Lifetime { Counted, Constant };

    explicit __CFType(const char* typeName, Lifetime life = Counted) : kind(typeName), lifetime(life) {}
    __CFType(const __CFType&) = delete;
    __CFType& operator=(const __CFType&) = delete;
    virtual ~__CFType() = default;

    const char* const kind;
    const Lifetime lifetime;
    mutable long retainCount = 1;
    std::string handle;  // the ledger's name for a counted object
};

// The object behind a CFTypeRef, or null; like a checked cast of the platform's. A type is told by
// its kind, whose one address the type names, so that the agent carries no RTTI for it.
template <typename T>
const T* __CFCast(const void* object)
{
    const auto* base = static_cast<const __CFType*>(object);
    return base && base->kind == T::typeName ? static_cast<const T*>(base) : nullptr;
}

struct __CFString final : __CFType {
    static constexpr char typeName[] = "CFString";
    explicit __CFString(std::string value, Lifetime life = Counted) : __CFType(typeName, life), text(std::move(value)) {}
    const std::string text;
};
