// The DRC control: SET_CUR / GET_CUR of control 0x0A on entity 13 of interface 0, one byte.
#pragma once

#include <IOKit/usb/IOUSBLib.h>

inline constexpr UInt8 kDRCWriteRequestType = 0x21;  // class request to an interface, host to device
inline constexpr UInt8 kDRCReadRequestType = 0xA1;   // class request to an interface, device to host
inline constexpr UInt8 kSetCur = 0x01;
inline constexpr UInt8 kGetCur = 0x81;
inline constexpr UInt16 kDRCControlValue = 0x0A00;   // control selector 0x0A, channel 0
inline constexpr UInt16 kDRCEntityIndex = 0x0D00;    // entity 13, interface 0

inline IOUSBDevRequest drcWriteRequest(UInt8* value)
{
    return {kDRCWriteRequestType, kSetCur, kDRCControlValue, kDRCEntityIndex, 1, value, 0};
}

inline IOUSBDevRequest drcReadRequest(UInt8* buffer)
{
    return {kDRCReadRequestType, kGetCur, kDRCControlValue, kDRCEntityIndex, 1, buffer, 0};
}

// The value sent to the device: 0 while the agent is a login item, 1 otherwise.
inline UInt8 drcValue(bool agentIsLoginItem)
{
    return agentIsLoginItem ? 0 : 1;
}
