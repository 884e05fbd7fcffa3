#include "usb/LibusbBus.h"
#include "usb/UsbBusOnFirstUse.h"
#include "LinuxBackends.h"
#include "session/LinuxProcess.h"
#include "session/LinuxWorkspace.h"
#include "autostart/XdgAutostartLoginItems.h"

#include <memory>

namespace platform::host {

namespace {

// A windowless program has nothing to show.
class NoUserInterface final : public backend::UserInterface {
public:
    class Hidden final : public backend::Window {
    public:
        void show() override {}
        void close() override {}
        bool isVisible() const override { return false; }
    };
    class Inert final : public backend::Matrix {
    public:
        void setEnabled(bool) override {}
        bool isEnabled() const override { return false; }
        void selectCell(int, int) override {}
        int selectedRow() const override { return -1; }
        int selectedColumn() const override { return -1; }
    };
    std::unique_ptr<backend::Window> createWindow(const backend::WindowSpec&, backend::WindowEvents&) override
    {
        return std::make_unique<Hidden>();
    }
    std::unique_ptr<backend::Matrix> createMatrix(backend::Window&, const backend::MatrixSpec&,
                                                  backend::MatrixEvents&) override
    {
        return std::make_unique<Inert>();
    }
    int runAlert(const backend::AlertSpec&) override { return 0; }
};

class NoPrivileges final : public backend::PrivilegeService {
public:
    OSStatus createSession() override { return -60008; }
    OSStatus requestRight(const std::string&, bool) override { return -60005; }
    OSStatus execute(const std::string&, const std::vector<std::string>&,
                     std::unique_ptr<backend::PrivilegedToolRun>&) override
    {
        return -60031;
    }
    void endSession(bool) override {}
};

struct LinuxBackends {
    LinuxBackends(backend::EventLoop& loop, DescriptorWatcher& watcher, const WindowServices* window)
        // The clock it counts on is made here, with the backends, so that it outlives them even
        // when the bus itself is made later: statics go in the reverse order they were made.
        : usb([&watcher, &clock = systemMonotonicClock()] {
              return std::make_unique<LibusbBus>(watcher, LibusbBus::kRequestTimeout, LibusbBus::kSettleTime, clock);
          }),
          workspace(watcher),
          runtime(Backends{usb, loginItems, process, loop, workspace, window ? window->ui : ui,
                           window ? window->privileges : privileges},
                  nullptr)
    {
        if (window)
            return;
        // The windowless program is the agent. Its libusb starts here, before its runtime changes
        // the signal mask that libusb's thread inherits. Its first pass comes before its wake
        // observer, so it is on the bus for resumes before that pass.
        usb.bus();
        workspace.listenForWakes();
    }
    UsbBusOnFirstUse usb;
    XdgAutostartLoginItems loginItems;
    LinuxProcess process;
    LinuxWorkspace workspace;
    NoUserInterface ui;
    NoPrivileges privileges;
    Runtime runtime;
};

}  // namespace

Runtime& makeLinuxRuntime(backend::EventLoop& loop, DescriptorWatcher& watcher, const WindowServices* window)
{
    static LinuxBackends backends(loop, watcher, window);
    return backends.runtime;
}

}  // namespace platform::host
