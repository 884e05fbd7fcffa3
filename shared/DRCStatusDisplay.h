#pragma once

#include <CoreFoundation/CoreFoundation.h>

// What the utility's DeviceAdded tells after its walk: the object passed as refCon must be one of these.
class DRCStatusDisplay {
public:
    virtual void displayStatus(UInt8 status) = 0;

protected:
    ~DRCStatusDisplay() = default;
};
