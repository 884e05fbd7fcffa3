// Value collections: records of named values, and arrays walked with an enumerator.
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

class NSNumber {
public:
    explicit NSNumber(long long value) : value_(value) {}
    int intValue() const { return static_cast<int>(value_); }
    long long longLongValue() const { return value_; }

private:
    long long value_;
};

class NSDictionary {
public:
    using Value = std::variant<NSString, NSNumber>;
    NSDictionary() = default;
    explicit NSDictionary(std::map<std::string, Value> values) : values_(std::move(values)) {}

    // The value under `key` if there is one of that type, else null.
    template <typename T>
    const T* objectForKey(const std::string& key) const
    {
        const auto found = values_.find(key);
        return found == values_.end() ? nullptr : std::get_if<T>(&found->second);
    }

private:
    std::map<std::string, Value> values_;
};

template <typename T>
class NSEnumerator {
public:
    explicit NSEnumerator(const std::vector<T>& items) : items_(items) {}
    // The next object, or null at the end.
    const T* nextObject() { return next_ < items_.size() ? &items_[next_++] : nullptr; }

private:
    const std::vector<T>& items_;
    std::size_t next_ = 0;
};

template <typename T>
class NSArray {
public:
    NSArray() = default;
    explicit NSArray(std::vector<T> items) : items_(std::move(items)) {}
    NSUInteger count() const { return items_.size(); }
    NSEnumerator<T> objectEnumerator() const { return NSEnumerator<T>(items_); }

private:
    std::vector<T> items_;
};
