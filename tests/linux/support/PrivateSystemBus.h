// A system bus of the test's own: a private dbus-daemon on a socket in a temporary folder, with
// DBUS_SYSTEM_BUS_ADDRESS pointing at it for the object's life, and python-dbusmock's logind
// template on it on request.
#pragma once

#include "ChildProcess.h"

#include <systemd/sd-bus.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class PrivateSystemBus {
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Starts a mock logind and waits until it owns its name; returns that unique name.
    std::string startLogind();
    void stopLogind();
    void stopBus();

    // What the mock logind emits on the test's request.
    void emitPrepareForSleep(bool sleeping);
    // The same signal from the test's own connection, sent straight to `destination`.
    void spoofPrepareForSleep(const std::string& destination, bool sleeping);
    std::string ownerOf(const std::string& name);
    // The unique names of every connection on the bus, ours included.
    std::vector<std::string> connections();
    // How many match rules the connection has given the bus (the daemon's own statistics).
    unsigned matchRulesOf(const std::string& connection);

private:
    sd_bus* client();

    std::filesystem::path folder_;
    std::optional<std::string> savedAddress_;
    std::unique_ptr<ChildProcess> daemon_;
    std::unique_ptr<ChildProcess> logind_;
    sd_bus* client_ = nullptr;
};

}  // namespace testsupport
