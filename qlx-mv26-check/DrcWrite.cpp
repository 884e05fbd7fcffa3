#include "DrcWrite.h"

#include "StoredSetting.h"

#include "usb/AudioDriverMixerRoute.h"
#include "usb/DriverRebinds.h"
#include "usb/LibusbConnection.h"

#include "DRCControlRequest.h"

#include "usb/LibusbBus.h"
#include "loop/PollEventLoop.h"

#include <libusb.h>

#include <chrono>
#include <optional>
#include <string>

namespace check {

namespace {

std::string failure(IOReturn status)
{
    switch (status) {
    case kIOReturnTimeout:
        return "the device did not answer within a second";
    case kIOUSBPipeStalled:
        return "the device refused the request (stall)";
    case kIOReturnNoDevice:
        return "the device went away";
    case kIOReturnNotPermitted:
        return "not permitted";
    case kIOReturnExclusiveAccess:
    case kIOReturnBusy:
        return "interface 0 is held and could not be reached";
    case kIOReturnNotResponding:
        return "the device did not take it: the audio driver still holds the value it had";
    case kIOReturnUnderrun:
        return "the device took fewer bytes than sent";
    default:
        return "an I/O error";
    }
}

}  // namespace

Finding writeDrc(libusb_device_handle* handle, std::uint8_t value)
{
    platform::host::PollEventLoop loop;
    platform::host::DriverRebinds rebinds(loop);
    platform::host::LibusbConnection connection(handle, platform::host::LibusbBus::kRequestTimeout, rebinds);
    // Through the audio driver, a write of the byte it holds already goes nowhere; its read answers
    // from what it holds, so asking first sends the device nothing either.
    UInt8 held = 0;
    IOUSBDevRequest read = drcReadRequest(&held);
    const bool heldAlready = platform::host::requestThroughAudioDriver(libusb_get_device(handle), read) ==
                                 std::optional<IOReturn>(kIOReturnSuccess) &&
                             held == value;
    UInt8 byte = value;
    IOUSBDevRequest request = drcWriteRequest(&byte);
    const IOReturn status = connection.controlRequest(request);
    // The driver, if taken off, is bound again here; and not left off because this command ends:
    // its retries run below.
    connection.close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rebinds.waiting() && std::chrono::steady_clock::now() < deadline)
        loop.waitForEvents(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (status != kIOReturnSuccess)
        return {false, "failed: " + failure(status)};
    const std::string written = std::string("\"") + drcName(value) + "\" (byte 0" + std::to_string(value) + ")";
    if (heldAlready)
        return {true, written + ": the audio driver already holds that value and sends the device nothing"};
    return {true, written + " reached the device"};
}

}  // namespace check
