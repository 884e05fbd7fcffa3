#pragma once

#include <Foundation/NSString.h>

class NSFileManager {
public:
    static NSFileManager* defaultManager();
    // True when something exists at the path, links followed.
    bool fileExistsAtPath(const NSString& path) const;
};
