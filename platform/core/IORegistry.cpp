/*
 * Keeps the IOKit objects a program holds by number, and turns bus events into run-loop callbacks.
 * A matching dictionary becomes MatchingCriteria, which filter the devices queued in an iterator;
 * IOIteratorNext turns each queued device into a service object. A notification is an iterator
 * subscribed to the bus: a matching event queues the device and, if the iterator was armed, marks
 * it due and signals its port's source, whose handler, deliver, calls the program back. The
 * program must drain an iterator to its end, after registering and in each callback, or no further
 * callback comes.
 */
#include "IORegistry.h"

#include "CFTypes.h"

#include <algorithm>

using platform::runtime;
using platform::backend::UsbDeviceIdentity;
using platform::backend::UsbEvent;

struct IONotificationPort {
    // Made and released together with the port; signalling it leads the main run loop to deliver.
    CFRunLoopSourceRef source = nullptr;
    std::string handle;
};

namespace platform::core {

// Each kind answers for itself, so that the agent carries no RTTI for a cast.
struct IORegistry::Object {
    // Objects are deleted through pointers to this base, so the destructor must be virtual.
    virtual ~Object() = default;
    virtual const Service* asService() const { return nullptr; }
    virtual Iterator* asIterator() { return nullptr; }
    // The ledger's name for the object, used in records; the number a program holds is the key in
    // objects_.
    std::string handle;
    long retainCount = 1;
};

// A copy of the device's identity, taken when it was queued, so it can still be read after the
// device has left.
struct IORegistry::Service final : Object {
    const Service* asService() const override { return this; }
    UsbDeviceIdentity device;
};

// Owned by the iterator it refers to, so the reference holds for its whole life. The bus is given
// its address, which is why it cannot be copied.
struct IORegistry::Notification final : backend::UsbBusObserver {
    Notification(IORegistry::Iterator& iterator, IONotificationPortRef port, UsbEvent event,
                 MatchingCriteria criteria, IOServiceMatchingCallback callback, void* refCon)
        : iterator(iterator), port(port), event(event), criteria(std::move(criteria)), callback(callback),
          refCon(refCon)
    {
    }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    // The bus must drop its pointer before the object goes, or the next event would reach a
    // deleted observer.
    ~Notification() { runtime().backends().usb.unsubscribe(*this); }

    void usbDeviceEvent(UsbEvent happened, const UsbDeviceIdentity& device) override;

    IORegistry::Iterator& iterator;
    IONotificationPortRef port;
    const UsbEvent event;
    const MatchingCriteria criteria;
    const IOServiceMatchingCallback callback;
    void* const refCon;
    // Set when an event fires and cleared by deliver. It tells which of a port's iterators need a
    // callback, since they all share one source.
    bool due = false;
};

struct IORegistry::Iterator final : Object {
    Iterator* asIterator() override { return this; }
    std::deque<UsbDeviceIdentity> pending;
    // Armed once a caller has taken it to its end: the next match fires the notification.
    bool armed = false;
    // Null for an iterator from IOServiceGetMatchingServices, and once the port has been
    // destroyed.
    std::unique_ptr<Notification> notification;
};

void IORegistry::Notification::usbDeviceEvent(UsbEvent happened, const UsbDeviceIdentity& device)
{
    if (happened != event || !criteria.matches(device))
        return;
    // Queued even when not armed, so a device that comes while the program is still draining is
    // found by the same loop.
    iterator.pending.push_back(device);
    if (!iterator.armed)
        return;
    // One callback covers a burst: if three devices arrive before the program drains the iterator,
    // the first signals and the other two are only queued.
    iterator.armed = false;
    due = true;
    runtime().mainRunLoop().signal(port->source);
}

// Reads the whole dictionary into values of its own, so the caller may release the dictionary
// afterwards. A key it does not know, or a value of the wrong type, makes the criteria invalid,
// and they then match no device.
MatchingCriteria MatchingCriteria::from(CFDictionaryRef matching)
{
    MatchingCriteria criteria;
    if (!matching)
        return criteria;
    criteria.valid = true;
    for (const auto& [key, value] : matching->values) {
        if (key == "IOProviderClass") {
            const auto* name = __CFCast<__CFString>(value);
            // The flag is only ever narrowed, so a later good entry cannot make up for an earlier
            // bad one.
            criteria.valid = criteria.valid && name;
            if (name)
                criteria.serviceClass = name->text;
        } else if (key == kUSBVendorID || key == kUSBProductID) {
            const auto* number = __CFCast<__CFNumber>(value);
            SInt32 id = 0;
            // A number outside 32 bits fails here as well, because CFNumberGetValue reports the
            // loss. The id stored after a failure has no effect, as invalid criteria match
            // nothing.
            criteria.valid = criteria.valid && number && CFNumberGetValue(number, kCFNumberSInt32Type, &id);
            (key == kUSBVendorID ? criteria.vendorId : criteria.productId) = id;
        } else {
            criteria.valid = false;
        }
    }
    return criteria;
}

// An id that was not given matches any device: with only a vendor set, all products of that vendor
// match.
bool MatchingCriteria::matches(const UsbDeviceIdentity& device) const
{
    return valid && serviceClass == kIOUSBDeviceClassName && (!vendorId || *vendorId == device.vendorId) &&
           (!productId || *productId == device.productId);
}

// Defined here, where Object is complete, because destroying the owning pointers in objects_ needs
// its full type.
IORegistry::IORegistry() = default;
IORegistry::~IORegistry() = default;

IORegistry::Object* IORegistry::find(io_object_t handle) const
{
    const auto found = objects_.find(handle);
    return found == objects_.end() ? nullptr : found->second.get();
}

// Null both for an unknown handle and for one that names a service, so callers need a single
// check.
IORegistry::Iterator* IORegistry::iteratorAt(io_object_t handle) const
{
    Object* object = find(handle);
    return object ? object->asIterator() : nullptr;
}

const IORegistry::Service* IORegistry::serviceAt(io_object_t handle) const
{
    const Object* object = find(handle);
    return object ? object->asService() : nullptr;
}

// Numbers are counted up rather than taken over from released objects, so a handle kept past its
// release does not come to name a newer object.
io_object_t IORegistry::enter(std::unique_ptr<Object> object)
{
    const io_object_t handle = ++nextHandle_;
    objects_.emplace(handle, std::move(object));
    return handle;
}

io_object_t IORegistry::newService(const UsbDeviceIdentity& device)
{
    auto service = std::make_unique<Service>();
    service->device = device;
    service->handle = runtime().ledger().obtained("io_service");
    return enter(std::move(service));
}

io_iterator_t IORegistry::newIterator(std::deque<UsbDeviceIdentity> services)
{
    auto iterator = std::make_unique<Iterator>();
    iterator->pending = std::move(services);
    iterator->handle = runtime().ledger().obtained("io_iterator");
    return enter(std::move(iterator));
}

// Takes the oldest queued device and makes a service for it, which the caller must release.
// Returns 0 at the end and also for a handle that is not an iterator.
io_object_t IORegistry::next(io_iterator_t handle)
{
    auto* iterator = iteratorAt(handle);
    if (!iterator)
        return 0;
    if (iterator->pending.empty()) {
        // Only reaching the end arms the iterator. A caller that stops after the last device
        // without asking once more gets no further callback.
        iterator->armed = true;
        runtime().record("IOIteratorNext", iterator->handle, "end");
        return 0;
    }
    // Copied, because the pop destroys the queued element.
    const UsbDeviceIdentity device = iterator->pending.front();
    iterator->pending.pop_front();
    const io_object_t service = newService(device);
    // The service is looked up again for its ledger name, a cost paid only while recording.
    if (runtime().recording())
        runtime().record("IOIteratorNext", iterator->handle, find(service)->handle + " at " + device.location);
    return service;
}

kern_return_t IORegistry::release(io_object_t handle)
{
    Object* object = find(handle);
    if (!object)
        return kIOReturnBadArgument;
    runtime().record("IOObjectRelease", object->handle);
    if (--object->retainCount > 0)
        return kIOReturnSuccess;
    // Done while the object still exists, since the name belongs to it.
    runtime().ledger().released(object->handle);
    // Erase first: a notification's teardown must not find its own iterator half gone.
    std::unique_ptr<Object> gone = std::move(objects_.at(handle));
    // Only the empty entry is erased; the object itself is destroyed when gone leaves scope, and
    // its notification then unsubscribes.
    objects_.erase(handle);
    return kIOReturnSuccess;
}

std::optional<UsbDeviceIdentity> IORegistry::deviceOf(io_service_t handle) const
{
    const auto* service = serviceAt(handle);
    if (!service)
        return std::nullopt;
    return service->device;
}

IONotificationPortRef IORegistry::createPort()
{
    // Without bus notifications there is no port, and callers get null.
    if (!runtime().backends().usb.supportsNotifications())
        return nullptr;
    auto* port = new IONotificationPort;
    port->handle = runtime().ledger().obtained("IONotificationPort");
    // The source keeps the bare port pointer, so it must leave the run loop before the port is
    // deleted.
    port->source = makeCF<__CFRunLoopSource>([this, port] { deliver(port); });
    return port;
}

// Ends every subscription made through the port. The iterators themselves stay: the program still
// owns them and must release each one.
void IORegistry::destroyPort(IONotificationPortRef port)
{
    for (auto& [handle, object] : objects_)
        if (auto* iterator = object->asIterator();
            iterator && iterator->notification && iterator->notification->port == port)
            iterator->notification.reset();
    // Taken out of the run loop first, so that a signal already raised does not call deliver with
    // a deleted port.
    runtime().mainRunLoop().forget(port->source);
    CFRelease(port->source);
    runtime().ledger().released(port->handle);
    delete port;
}

// Makes the iterator, subscribes it and, for arrivals, fills it with the devices already present.
// It starts unarmed, so the caller must drain it once before the first callback can come. The
// handle is written only on success.
kern_return_t IORegistry::addNotification(IONotificationPortRef port, UsbEvent event, MatchingCriteria criteria,
                                          IOServiceMatchingCallback callback, void* refCon,
                                          io_iterator_t* notification)
{
    auto iterator = std::make_unique<Iterator>();
    // The notification refers to the iterator itself, not to the local pointer, so the reference
    // survives the move into the registry.
    iterator->notification =
        std::make_unique<Notification>(*iterator, port, event, std::move(criteria), callback, refCon);
    const Notification& added = *iterator->notification;
    // Subscribed before the present devices are listed, so that one plugged in between the two
    // steps is not missed.
    if (const kern_return_t status = runtime().backends().usb.subscribe(event, *iterator->notification); status != 0)
        return status;
    if (event == UsbEvent::Arrival) {
        std::vector<UsbDeviceIdentity> present;
        // On failure the local iterator is destroyed, which ends the subscription. It has no
        // ledger entry yet, so none is left behind.
        if (const kern_return_t status = runtime().backends().usb.presentDevices(present); status != 0)
            return status;
        for (const UsbDeviceIdentity& device : present)
            if (added.criteria.matches(device))
                iterator->pending.push_back(device);
    }
    iterator->handle = runtime().ledger().obtained("io_iterator");
    *notification = enter(std::move(iterator));
    return kIOReturnSuccess;
}

// Runs from the port's source and calls back once for each iterator that is due.
void IORegistry::deliver(IONotificationPortRef port)
{
    // Handles are gathered first because a callback may add services to objects_ or erase from it,
    // which must not happen during a walk over it.
    std::vector<io_iterator_t> due;
    for (const auto& [handle, object] : objects_)
        if (auto* iterator = object->asIterator(); iterator && iterator->notification &&
                                                                   iterator->notification->port == port &&
                                                                   iterator->notification->due)
            due.push_back(handle);
    for (const io_iterator_t handle : due) {
        // An earlier callback may have released this iterator or destroyed the port.
        auto* iterator = iteratorAt(handle);
        if (!iterator || !iterator->notification || !iterator->notification->due)
            continue;
        Notification& fired = *iterator->notification;
        // Cleared before the call: a callback that drains the iterator arms it again, and an event
        // after that must be able to mark it due anew.
        fired.due = false;
        runtime().record("IOServiceMatchingCallback", iterator->handle);
        // The callback may release the iterator, and fired with it, so nothing may touch either
        // afterwards.
        fired.callback(fired.refCon, handle);
    }
}

}  // namespace platform::core

using platform::core::MatchingCriteria;

// Returns a dictionary the caller owns, to be extended with ids if wanted. The two matching calls
// below use up that reference.
CFMutableDictionaryRef IOServiceMatching(const char* name)
{
    if (!name)
        return nullptr;
    CFMutableDictionaryRef matching = CFDictionaryCreateMutable(kCFAllocatorDefault);
    CFStringRef className = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
    CFDictionarySetValue(matching, CFSTR("IOProviderClass"), className);
    // The dictionary holds its own reference, so the count falls from 2 to 1 and the name lives as
    // long as its entry.
    CFRelease(className);
    runtime().record("IOServiceMatching", matching->handle, name);
    return matching;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching, io_iterator_t* existing)
{
    const MatchingCriteria criteria = MatchingCriteria::from(matching);
    runtime().record("IOServiceGetMatchingServices", matching ? std::string_view(matching->handle) : "null");
    // The caller's reference is used up on every path, failures included, so it must not release
    // the dictionary itself. Criteria and record are taken before this, as the dictionary may be
    // gone after it.
    CFRelease(matching);
    if (!existing)
        return kIOReturnBadArgument;
    *existing = 0;
    std::vector<UsbDeviceIdentity> present;
    if (const kern_return_t status = runtime().backends().usb.presentDevices(present); status != 0)
        return status;
    // Only matching devices are queued. With none, the caller still gets an iterator, already at
    // its end, which it must release.
    std::deque<UsbDeviceIdentity> matched;
    std::copy_if(present.begin(), present.end(), std::back_inserter(matched),
                 [&](const UsbDeviceIdentity& device) { return criteria.matches(device); });
    *existing = runtime().registry().newIterator(std::move(matched));
    return kIOReturnSuccess;
}

io_object_t IOIteratorNext(io_iterator_t iterator)
{
    return runtime().registry().next(iterator);
}

kern_return_t IOObjectRelease(io_object_t object)
{
    return runtime().registry().release(object);
}

IONotificationPortRef IONotificationPortCreate(mach_port_t)
{
    IONotificationPortRef port = runtime().registry().createPort();
    runtime().record("IONotificationPortCreate", port ? std::string_view(port->handle) : "null");
    return port;
}

void IONotificationPortDestroy(IONotificationPortRef notify)
{
    if (!notify)
        return;
    runtime().record("IONotificationPortDestroy", notify->handle);
    runtime().registry().destroyPort(notify);
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify)
{
    // The source is lent: the port keeps the reference and releases it in destroyPort.
    return notify ? notify->source : nullptr;
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort, const char* notificationType,
                                               CFDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification)
{
    // Read before the arguments are checked, because the dictionary is released even when the call
    // is refused.
    MatchingCriteria criteria = MatchingCriteria::from(matching);
    const std::string type = notificationType ? notificationType : "";
    runtime().record("IOServiceAddMatchingNotification", matching ? std::string_view(matching->handle) : "null", type);
    CFRelease(matching);
    if (!notifyPort || !callback || !notification)
        return kIOReturnBadArgument;
    platform::backend::UsbEvent event;
    // Only first match and termination are mapped to bus events; another type, or null, which was
    // turned into an empty string, is refused as unsupported.
    if (type == kIOFirstMatchNotification)
        event = UsbEvent::Arrival;
    else if (type == kIOTerminatedNotification)
        event = UsbEvent::Departure;
    else
        return kIOReturnUnsupported;
    return runtime().registry().addNotification(notifyPort, event, std::move(criteria), callback, refCon,
                                                notification);
}
