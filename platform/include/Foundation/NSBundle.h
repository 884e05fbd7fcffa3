#pragma once

#include <CoreFoundation/CoreFoundation.h>

// The bundle of the running program. The path string belongs to the bundle.
class NSBundle {
public:
    static NSBundle* mainBundle();
    CFStringRef bundlePath() const;

    explicit NSBundle(CFStringRef path);
    ~NSBundle();
    NSBundle(const NSBundle&) = delete;
    NSBundle& operator=(const NSBundle&) = delete;

private:
    CFStringRef path_;
};
