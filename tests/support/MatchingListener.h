// A matching-notification client for tests: counts its callbacks and the services handed to it,
// and can leave its iterator undrained to show the arming rules.
#pragma once

#include <IOKit/IOKitLib.h>

namespace testsupport {

struct MatchingListener {
    static void callback(void* refCon, io_iterator_t iterator)
    {
        auto* self = static_cast<MatchingListener*>(refCon);
        ++self->calls;
        if (self->drains)
            self->seen += drain(iterator);
    }
    static int drain(io_iterator_t iterator)
    {
        int count = 0;
        while (io_object_t service = IOIteratorNext(iterator)) {
            IOObjectRelease(service);
            ++count;
        }
        return count;
    }
    int calls = 0;
    int seen = 0;
    bool drains = true;
};

}  // namespace testsupport
