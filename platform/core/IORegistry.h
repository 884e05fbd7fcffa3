// The I/O Kit object table: services, iterators, matching notifications and their ports.
#pragma once

#include "RunLoop.h"

#include <IOKit/IOKitLib.h>
#include <platform/backend/UsbBus.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform::core {

// What a matching dictionary asks for, read once when a call takes the dictionary over.
struct MatchingCriteria {
    bool valid = false;  // false: a key or value this registry does not know; matches nothing
    std::string serviceClass;
    std::optional<SInt32> vendorId;
    std::optional<SInt32> productId;

    static MatchingCriteria from(CFDictionaryRef matching);
    bool matches(const backend::UsbDeviceIdentity& device) const;
};

class IORegistry {
public:
    io_object_t newService(const backend::UsbDeviceIdentity& device);
    io_iterator_t newIterator(std::deque<backend::UsbDeviceIdentity> services);
    io_object_t next(io_iterator_t iterator);
    kern_return_t release(io_object_t object);
    // The device behind a service handle, or nothing for a handle that is not a live service.
    std::optional<backend::UsbDeviceIdentity> deviceOf(io_service_t service) const;

    IONotificationPortRef createPort();
    void destroyPort(IONotificationPortRef port);
    kern_return_t addNotification(IONotificationPortRef port, backend::UsbEvent event, MatchingCriteria criteria,
                                  IOServiceMatchingCallback callback, void* refCon, io_iterator_t* notification);

    IORegistry();
    ~IORegistry();
    IORegistry(const IORegistry&) = delete;
    IORegistry& operator=(const IORegistry&) = delete;

private:
    struct Object;
    struct Service;
    struct Iterator;
    struct Notification;
    friend struct ::IONotificationPort;

    Object* find(io_object_t handle) const;
    Iterator* iteratorAt(io_object_t handle) const;
    const Service* serviceAt(io_object_t handle) const;
    io_object_t enter(std::unique_ptr<Object> object);
    void deliver(IONotificationPortRef port);

    io_object_t nextHandle_ = 0x1000;
    std::map<io_object_t, std::unique_ptr<Object>> objects_;
};

}  // namespace platform::core
