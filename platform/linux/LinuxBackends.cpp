#include <host/LinuxBackends.h>
#include <host/LinuxProcess.h>

#include <memory>

namespace platform::host {

namespace {

// Stand-ins until the real USB bus and login items are there: no devices, an empty list.
class NoUsbBus final : public backend::UsbBus {
public:
    IOReturn presentDevices(std::vector<backend::UsbDeviceIdentity>& devices) override
    {
        devices.clear();
        return kIOReturnSuccess;
    }
    IOReturn subscribe(backend::UsbEvent, backend::UsbBusObserver&) override { return kIOReturnUnsupported; }
    void unsubscribe(backend::UsbBusObserver&) override {}
    IOReturn createPlugIn(backend::UsbDeviceKey) override { return kIOReturnNoDevice; }
    IOReturn queryDeviceInterface(backend::UsbDeviceKey) override { return kIOReturnNoDevice; }
    IOReturn open(backend::UsbDeviceKey, std::unique_ptr<backend::UsbDeviceConnection>&) override
    {
        return kIOReturnNoDevice;
    }
};

class NoLoginItems final : public backend::LoginItemStore {
public:
    bool available() override { return true; }
    std::optional<std::vector<std::string>> entries() override { return std::vector<std::string>{}; }
    backend::LoginItemResolution resolve(const std::string&) override { return {fnfErr, std::nullopt}; }
    OSStatus remove(const std::string&) override { return fnfErr; }
    std::optional<std::string> insertLast(const std::string&) override { return std::nullopt; }
};

struct LinuxBackends {
    explicit LinuxBackends(backend::EventLoop& loop, DescriptorWatcher&)
        : runtime(Backends{usb, loginItems, process, loop}, nullptr)
    {
    }
    NoUsbBus usb;
    NoLoginItems loginItems;
    LinuxProcess process;
    Runtime runtime;
};

}  // namespace

Runtime& makeLinuxRuntime(backend::EventLoop& loop, DescriptorWatcher& watcher)
{
    static LinuxBackends backends(loop, watcher);
    return backends.runtime;
}

}  // namespace platform::host
