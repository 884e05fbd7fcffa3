/*
 * Wraps a std::string that owns its characters; a pointer from UTF8String must not outlive the
 * object.
 */
#pragma once

#include <string>

// A string value; compared by its characters, case-sensitively.
class NSString {
public:
    NSString() = default;
    explicit NSString(std::string text) : text_(std::move(text)) {}
    static NSString stringWithUTF8String(const char* text) { return NSString(text ? text : ""); }

    const char* UTF8String() const { return text_.c_str(); }
    bool isEqualToString(const NSString& other) const { return text_ == other.text_; }
    // compare clamps to the text's length, so "ab" with prefix "abc" is unequal, not out of range.
    bool hasPrefix(const NSString& prefix) const { return text_.compare(0, prefix.text_.size(), prefix.text_) == 0; }

private:
    std::string text_;
};
