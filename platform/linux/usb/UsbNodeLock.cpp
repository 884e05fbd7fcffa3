#include "usb/UsbNodeLock.h"

#include <fcntl.h>
#include <libusb.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace platform::host {

namespace {

// flock(2) has no time-out of its own; a contended lock is asked again at this pace.
constexpr std::chrono::milliseconds kAskAgain{10};

}  // namespace

std::string UsbNodeLock::nodeOf(libusb_device* device)
{
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    return path;
}

bool UsbNodeLock::isNodeOf(int fd, libusb_device* device)
{
    struct stat opened {};
    struct stat named {};
    return fd >= 0 && ::fstat(fd, &opened) == 0 && ::stat(nodeOf(device).c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

UsbNodeLock::UsbNodeLock(libusb_device* device, int nodeFd, MonotonicClock& clock, std::chrono::milliseconds patience)
    : fd_(nodeFd)
{
    if (fd_ < 0) {
        // Read-only is enough for a lock, and does not block on a node that is no character device.
        fd_ = ::open(nodeOf(device).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        ownsFd_ = fd_ >= 0;
    }
    if (fd_ < 0) {
        held_ = true;
        return;
    }
    const auto deadline = clock.now() + patience;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = locked_ = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            held_ = true;  // a node that cannot be locked locks nobody out
            return;
        }
        const auto now = clock.now();
        if (now >= deadline)
            return;
        clock.sleepUntil(std::min(now + kAskAgain, deadline));
    }
}

UsbNodeLock::~UsbNodeLock()
{
    if (ownsFd_)
        ::close(fd_);
    else if (locked_)
        ::flock(fd_, LOCK_UN);
}

}  // namespace platform::host
