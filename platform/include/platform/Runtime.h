// The platform core's per-process state, and the backends it runs on. A backend library owns the one
// Runtime of the process and hands it out through runtime(); which backend is linked decides the world.
#pragma once

#include <platform/CallLog.h>
#include <platform/HandleLedger.h>
#include <platform/backend/EventLoop.h>
#include <platform/backend/LoginItemStore.h>
#include <platform/backend/PrivilegeService.h>
#include <platform/backend/ProcessServices.h>
#include <platform/backend/UsbBus.h>
#include <platform/backend/UserInterface.h>
#include <platform/backend/Workspace.h>

#include <AppKit/NSApplication.h>
#include <AppKit/NSWorkspace.h>
#include <Foundation/Foundation.h>

#include <memory>
#include <string_view>

namespace platform {

struct Backends {
    backend::UsbBus& usb;
    backend::LoginItemStore& loginItems;
    backend::ProcessServices& process;
    backend::EventLoop& eventLoop;
    backend::Workspace& workspace;
    backend::UserInterface& ui;
    backend::PrivilegeService& privileges;
};

namespace core {
class IORegistry;
class ConstantUUIDs;
}  // namespace core

class Runtime {
public:
    // `log` may be null: then calls are not recorded.
    Runtime(Backends backends, CallLog* log);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Backends& backends() { return backends_; }
    HandleLedger& ledger() { return ledger_; }
    // Views, so that a call that names a literal or a handle builds no string where nothing is kept.
    void record(std::string_view name, std::string_view subject, std::string_view detail = {})
    {
        if (recording())
            keep(name, subject, detail);
    }
    // Whether record keeps anything: calls that describe their arguments ask first. The agent is
    // built with no call log (QLX_NO_CALL_LOG), which leaves the calls' names and descriptions out
    // of what it maps.
#ifdef QLX_NO_CALL_LOG
    static constexpr bool recording() { return false; }
#else
    bool recording() const { return log_ != nullptr; }
#endif

    core::IORegistry& registry() { return *registry_; }
    __CFRunLoop& mainRunLoop() { return *mainRunLoop_; }
    core::ConstantUUIDs& constantUUIDs() { return *uuids_; }
    // Made on first use; lives as long as the runtime.
    NSBundle& mainBundle();
    NSApplication& application();
    NSWorkspace& workspace();

private:
    void keep(std::string_view name, std::string_view subject, std::string_view detail);

    Backends backends_;
    CallLog* log_;
    HandleLedger ledger_;
    std::unique_ptr<core::ConstantUUIDs> uuids_;
    std::unique_ptr<__CFRunLoop> mainRunLoop_;
    std::unique_ptr<core::IORegistry> registry_;
    std::unique_ptr<NSBundle> mainBundle_;
    std::unique_ptr<NSWorkspace> workspace_;
    std::unique_ptr<NSApplication> application_;
};

// Defined by the backend library the program links.
Runtime& runtime();

}  // namespace platform
