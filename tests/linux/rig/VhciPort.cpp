/*
 * Plugs and unplugs devices by writing to the sysfs attributes of the first vhci_hcd controller.
 * Attaching walks the rows of its status table and offers the socket to one free "hs" port after
 * another until the kernel accepts it.
 */
#include "VhciPort.h"

#include <fstream>
#include <sstream>
#include <string>

namespace rig {
namespace {

constexpr const char* kVhci = "/sys/devices/platform/vhci_hcd.0";
constexpr int kFullSpeed = 2;  // USB_SPEED_FULL
constexpr int kPortFree = 4;   // VDEV_ST_NULL

bool writeAttribute(const std::string& name, const std::string& value)
{
    std::ofstream file(std::string(kVhci) + "/" + name);
    file << value;
    // Flushing sends the text to the kernel now, so a refusal shows in the stream's state below.
    file.flush();
    return bool(file);
}

}  // namespace

std::optional<int> attachFullSpeed(int socket, int deviceId)
{
    std::ifstream status(std::string(kVhci) + "/status");
    std::string line;
    std::getline(status, line);  // the heading
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string hub;
        int port = 0, state = 0;
        fields >> hub >> port >> state;
        if (hub != "hs" || state != kPortFree)
            continue;
        std::ostringstream request;
        // Port 0, socket 7 and device 1 give "0 7 1 2".
        request << port << ' ' << socket << ' ' << deviceId << ' ' << kFullSpeed;
        if (writeAttribute("attach", request.str()))
            return port;
    }
    return std::nullopt;
}

bool detach(int port) { return writeAttribute("detach", std::to_string(port)); }

}  // namespace rig
