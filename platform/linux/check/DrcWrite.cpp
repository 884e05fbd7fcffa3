/*
 * Sends one DRC byte to the device over a connection that lives for a single call, then words the
 * outcome as a Finding. The request's status is kept aside while the loop runs on for the driver's
 * re-binds, and is reported after that.
 */
#include "DrcWrite.h"

#include "StoredSetting.h"

#include "../DriverRebinds.h"
#include "../LibusbConnection.h"

#include "DRCControlRequest.h"

#include <host/LibusbBus.h>
#include <host/PollEventLoop.h>

#include <chrono>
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
    // Declared last and so destroyed first: the connection uses the re-binds, and they use the
    // loop.
    platform::host::LibusbConnection connection(handle, platform::host::LibusbBus::kRequestTimeout, rebinds);
    // The request points at this copy, which has to stay in place until controlRequest() returns.
    UInt8 byte = value;
    IOUSBDevRequest request = drcWriteRequest(&byte);
    const IOReturn status = connection.controlRequest(request);
    // The audio driver is not left off the interface because this command ends: its retries run here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Rounding up matters at the end: with 0.4 ms left the loop sleeps 1 ms, where a cut to 0
    // would spin.
    while (rebinds.waiting() && std::chrono::steady_clock::now() < deadline)
        loop.waitForEvents(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    // Looked at after the wait, so a failed request gives the driver its retries too.
    if (status != kIOReturnSuccess)
        return {false, "failed: " + failure(status)};
    return {true, std::string("\"") + drcName(value) + "\" (byte 0" + std::to_string(value) +
                      ") reached the device"};
}

}  // namespace check
