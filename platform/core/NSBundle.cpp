/*
 * Hands out the runtime's main bundle, which owns its path string: taken without a retain, lent by
 * bundlePath, released on destruction.
 */
#include <Foundation/Foundation.h>
#include <platform/Runtime.h>

NSBundle* NSBundle::mainBundle()
{
    return &platform::runtime().mainBundle();
}

NSBundle::NSBundle(CFStringRef path) : path_(path) {}

NSBundle::~NSBundle()
{
    CFRelease(path_);
}

CFStringRef NSBundle::bundlePath() const
{
    return path_;
}
