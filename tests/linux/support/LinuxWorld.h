// The platform on its real Linux USB backend, for one test at a time: the poll main loop and the
// libusb bus, with an in-memory login-item list and a fixed bundle path standing in for the session.
// Make the EmulatedUsb first: libusb must start inside the testbed.
#pragma once

#include "NoDesktop.h"

#include <host/LibusbBus.h>
#include <host/PollEventLoop.h>
#include <platform/Runtime.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace emulation {

class MemoryLoginItems final : public platform::backend::LoginItemStore {
public:
    void add(const std::string& path) { paths_.push_back(path); }
    void clear() { paths_.clear(); }

    bool available() override { return true; }
    std::optional<std::vector<std::string>> entries() override { return paths_; }
    platform::backend::LoginItemResolution resolve(const std::string& entry) override { return {noErr, entry}; }
    OSStatus remove(const std::string& entry) override;
    std::optional<std::string> insertLast(const std::string& path) override;

private:
    std::vector<std::string> paths_;
};

class FixedProcess final : public platform::backend::ProcessServices {
public:
    explicit FixedProcess(std::string bundle) : bundle_(std::move(bundle)) {}
    std::string mainBundlePath() override { return bundle_; }
    int kill(pid_t, int) override { return -1; }
    unsigned int sleep(unsigned int) override { return 0; }

private:
    std::string bundle_;
};

class LinuxWorld {
public:
    explicit LinuxWorld(std::chrono::milliseconds requestTimeout = platform::host::LibusbBus::kRequestTimeout,
                        std::string bundle = "/Applications/VELQOR QLX-MV26 Utility/Tolvane.app");
    ~LinuxWorld();
    LinuxWorld(const LinuxWorld&) = delete;
    LinuxWorld& operator=(const LinuxWorld&) = delete;

    static LinuxWorld& current();

    platform::host::PollEventLoop& loop() { return loop_; }
    platform::host::LibusbBus& usb() { return usb_; }
    MemoryLoginItems& loginItems() { return loginItems_; }
    platform::CallLog& log() { return log_; }
    platform::Runtime& runtime() { return runtime_; }
    // Handles obtained and not yet released, leaving out the main bundle the runtime keeps.
    std::vector<std::string> outstandingHandles();

    // Runs the main run loop in its default mode until `done` holds; `limit` only keeps a broken
    // test from hanging. Tells whether `done` came true.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    struct Current {
        explicit Current(LinuxWorld* world);
        ~Current();
    } current_;
    platform::host::PollEventLoop loop_;
    platform::host::LibusbBus usb_;
    MemoryLoginItems loginItems_;
    FixedProcess process_;
    NoWorkspace workspace_;
    NoUserInterface ui_;
    NoPrivileges privileges_;
    platform::CallLog log_;
    platform::Runtime runtime_;
    std::vector<std::string> kept_;
};

}  // namespace emulation
