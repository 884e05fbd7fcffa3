// The backends the agent runs on (libusb, login items in the real autostart folder), with no call
// log, as in the agent itself. A bench program makes one; the suite's code reaches it through
// platform::runtime() while it lives.
#pragma once

#include "FixedProcess.h"
#include "NoDesktop.h"

#include "autostart/XdgAutostartLoginItems.h"
#include "loop/PollEventLoop.h"
#include "usb/LibusbBus.h"
#include <platform/Runtime.h>

namespace bench {

struct AgentWorld {
    AgentWorld() = default;
    AgentWorld(const AgentWorld&) = delete;
    AgentWorld& operator=(const AgentWorld&) = delete;

    // First, so that it goes last: the backends release their handles through the runtime as they go.
    struct Registration {
        explicit Registration(AgentWorld* world);
        ~Registration();
    } registration{this};
    platform::host::PollEventLoop loop;
    platform::host::LibusbBus usb{loop};
    platform::host::XdgAutostartLoginItems loginItems;
    emulation::FixedProcess process{"/Applications/VELQOR QLX-MV26 Utility/Tolvane.app"};
    emulation::NoWorkspace workspace;
    emulation::NoUserInterface ui;
    emulation::NoPrivileges privileges;
    platform::Runtime runtime{platform::Backends{usb, loginItems, process, loop, workspace, ui, privileges}, nullptr};
};

}  // namespace bench
