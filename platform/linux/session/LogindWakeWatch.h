// Resumes from suspend, as logind announces them on the system bus: PrepareForSleep(false). Only a
// signal sent by the connection that owns org.freedesktop.login1 at that moment counts, so no other
// client of the bus can fake a wake. Without a system bus, or while logind is away, it simply hears
// nothing; it never ends the program.
#pragma once

#include "loop/DescriptorWatcher.h"
#include "loop/SdBusOnLoop.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform::host {

class LogindWakeWatch {
public:
    // `woke` runs on the main loop, outside any bus callback, once per resume.
    LogindWakeWatch(DescriptorWatcher& watcher, std::function<void()> woke);
    ~LogindWakeWatch();
    LogindWakeWatch(const LogindWakeWatch&) = delete;
    LogindWakeWatch& operator=(const LogindWakeWatch&) = delete;

    bool connected() const { return connection_ && connection_->isOpen(); }
    // The bus has answered both matches and the owner query: from here on no resume goes unheard.
    bool subscribed() const { return connected() && matchesAnswered_ == 2 && !ownerQuery_; }
    // Waits on the bus alone, at most `limit`, until subscribed(); what arrives meanwhile is handled,
    // resumes included. Past the limit the subscription goes on in the background.
    void waitUntilSubscribed(std::chrono::milliseconds limit);
    // Our unique name on the bus and logind's, as last seen; empty when unknown.
    std::string uniqueName() const;
    const std::string& logindOwner() const { return logindOwner_; }

private:
    static int onPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onOwnerChanged(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onOwnerReply(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onMatchAnswered(sd_bus_message* message, void* self, sd_bus_error* error);
    void deliver();
    void release();

    std::function<void()> woke_;
    std::unique_ptr<SdBusOnLoop> connection_;
    sd_bus_slot* sleepMatch_ = nullptr;
    sd_bus_slot* ownerMatch_ = nullptr;
    sd_bus_slot* ownerQuery_ = nullptr;
    std::string logindOwner_;
    unsigned pendingWakes_ = 0;
    unsigned matchesAnswered_ = 0;
};

}  // namespace platform::host
