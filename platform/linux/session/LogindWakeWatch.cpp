#include "session/LogindWakeWatch.h"

#include <cstdint>
#include <cstring>

namespace platform::host {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kBusDriver = "org.freedesktop.DBus";

bool sentBy(sd_bus_message* message, const std::string& owner)
{
    const char* sender = sd_bus_message_get_sender(message);
    return sender && !owner.empty() && owner == sender;
}

}  // namespace

LogindWakeWatch::LogindWakeWatch(DescriptorWatcher& watcher, std::function<void()> woke) : woke_(std::move(woke))
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return;
    sd_bus_set_exit_on_disconnect(bus, 0);
    connection_ = std::make_unique<SdBusOnLoop>(
        bus, watcher, [this] { deliver(); },
        [this] {
            // Our slots hold the last references to the closed connection.
            release();
            logindOwner_.clear();
        });
    if (!connection_->isOpen())
        return;

    // Everything asynchronous: the program never waits for the bus. The owner match goes before the
    // owner query, so no change of owner can fall between the two.
    const bool asked =
        sd_bus_match_signal_async(bus, &sleepMatch_, kLogind, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep", onPrepareForSleep, onMatchAnswered,
                                  this) >= 0 &&
        sd_bus_add_match_async(bus, &ownerMatch_,
                               "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                               "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                               "arg0='org.freedesktop.login1'",
                               onOwnerChanged, onMatchAnswered, this) >= 0 &&
        sd_bus_call_method_async(bus, &ownerQuery_, kBusDriver, "/org/freedesktop/DBus", kBusDriver, "GetNameOwner",
                                 onOwnerReply, this, "s", kLogind) >= 0;
    if (!asked) {
        release();
        connection_.reset();
        return;
    }
    connection_->pump();
}

LogindWakeWatch::~LogindWakeWatch()
{
    release();
}

void LogindWakeWatch::release()
{
    sd_bus_slot_unref(sleepMatch_);
    sd_bus_slot_unref(ownerMatch_);
    sd_bus_slot_unref(ownerQuery_);
    sleepMatch_ = ownerMatch_ = ownerQuery_ = nullptr;
}

std::string LogindWakeWatch::uniqueName() const
{
    const char* name = nullptr;
    if (!connected() || sd_bus_get_unique_name(connection_->bus(), &name) < 0 || !name)
        return {};
    return name;
}

int LogindWakeWatch::onPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error*)
{
    auto& watch = *static_cast<LogindWakeWatch*>(self);
    // The bus routes by the well-known name, but a unicast signal reaches us whatever it claims.
    if (!sentBy(message, watch.logindOwner_))
        return 0;
    int sleeping = 1;
    if (sd_bus_message_read(message, "b", &sleeping) < 0 || sleeping)
        return 0;
    ++watch.pendingWakes_;
    return 0;
}

int LogindWakeWatch::onOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*)
{
    auto& watch = *static_cast<LogindWakeWatch*>(self);
    const char* sender = sd_bus_message_get_sender(message);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (!sender || std::strcmp(sender, kBusDriver) != 0 ||
        sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || std::strcmp(name, kLogind) != 0)
        return 0;
    watch.logindOwner_ = newOwner;
    return 0;
}

int LogindWakeWatch::onMatchAnswered(sd_bus_message*, void* self, sd_bus_error*)
{
    // An error reply counts too: that match will never be in place, and waiting longer cannot help.
    ++static_cast<LogindWakeWatch*>(self)->matchesAnswered_;
    return 0;
}

void LogindWakeWatch::waitUntilSubscribed(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (connected() && !subscribed()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        if (sd_bus_wait(connection_->bus(), static_cast<std::uint64_t>(left.count())) < 0)
            return;
        connection_->pump();
    }
}

int LogindWakeWatch::onOwnerReply(sd_bus_message* message, void* self, sd_bus_error*)
{
    auto& watch = *static_cast<LogindWakeWatch*>(self);
    watch.ownerQuery_ = sd_bus_slot_unref(watch.ownerQuery_);
    const char* owner = nullptr;
    // An error reply: logind is not there yet; its arrival comes as an owner change.
    if (!sd_bus_message_is_method_error(message, nullptr) && sd_bus_message_read(message, "s", &owner) >= 0 && owner)
        watch.logindOwner_ = owner;
    return 0;
}

void LogindWakeWatch::deliver()
{
    // `woke_` may call back into the program for a while; each resume is told once.
    while (pendingWakes_ > 0) {
        --pendingWakes_;
        woke_();
    }
}

}  // namespace platform::host
