// Plugging a device served from user space into the kernel's vhci-hcd, and pulling it out.
#pragma once

#include <optional>

namespace rig {

// Hands the socket to a free full-speed-capable port; the port, or nothing when none is free.
std::optional<int> attachFullSpeed(int socket, int deviceId);
bool detach(int port);

}  // namespace rig
