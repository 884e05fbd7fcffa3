#pragma once

#include <cstddef>

using NSInteger = long;
using NSUInteger = unsigned long;

// The root of the objects the programs build; the application keeps those of its main interface.
class NSObject {
public:
    NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;
    virtual ~NSObject() = default;
};
