// Lists that hold a reference on each libusb device they keep an entry for.
#pragma once

#include <libusb.h>

#include <vector>

namespace platform::host {

// Drops the entries for `device`, and the reference each held.
template <typename Entry>
void forgetDevice(std::vector<Entry>& entries, libusb_device* device)
{
    std::erase_if(entries, [device](const Entry& each) {
        if (each.device != device)
            return false;
        libusb_unref_device(each.device);
        return true;
    });
}

}  // namespace platform::host
