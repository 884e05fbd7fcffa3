/*
 * Keeps a list of observers and calls those whose name and object match a posted notification, in
 * the order they were added. A hook, firstObserverOf, lets the owner start a source of events only
 * when someone listens.
 */
#include <Foundation/NSNotificationCenter.h>
#include <platform/Runtime.h>

#include <algorithm>

void NSNotificationCenter::add(const void* observer, std::function<void(NSNotification*)> call, const char* name,
                               NSObject* object)
{
    const std::string wanted = name ? name : "";
    // Worked out before the new entry is added, which would otherwise match itself. If all
    // observers of a name leave, the next one counts as first again.
    const bool first = std::none_of(observations_.begin(), observations_.end(),
                                    [&](const Observation& each) { return each.name == wanted; });
    platform::runtime().record("addObserver:selector:name:object:", wanted);
    observations_.push_back({observer, std::move(call), wanted, object});
    if (first && firstObserverOf)
        firstObserverOf(wanted);
}

void NSNotificationCenter::removeObserver(const void* observer)
{
    std::erase_if(observations_, [&](const Observation& each) { return each.observer == observer; });
}

void NSNotificationCenter::postNotificationName(const char* name, NSObject* object)
{
    NSNotification notification(name ? name : "", object);
    // An observer may add or remove observers while it is told.
    const std::vector<Observation> now = observations_;
    // An observation without an object accepts any sender. Observers added meanwhile wait for the
    // next post.
    for (const Observation& each : now)
        if (each.name == notification.name() && (!each.object || each.object == object))
            each.call(&notification);
}
