/*
 * Opens a card's control device and passes element queries, reads and writes to the kernel. open()
 * is the way in and hands out an object only once the protocol version fits; from then on the
 * object owns the descriptor, and the requests share call() for their error codes.
 */
#include "usb/SoundCardControl.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace platform::host {

std::optional<SoundCardControl> SoundCardControl::open(int card)
{
    const std::string path = "/dev/snd/controlC" + std::to_string(card);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Reading the control is still worth something where writing to the node is not allowed.
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The object owns the descriptor from here on, so the early return below closes it too.
    SoundCardControl control(fd);
    int version = 0;
    if (control.call(SNDRV_CTL_IOCTL_PVERSION, &version) < 0 ||
        SNDRV_PROTOCOL_INCOMPATIBLE(version, SNDRV_CTL_VERSION))
        return std::nullopt;
    return control;
}

// The source is left with -1, so its destructor closes nothing and the descriptor is closed once.
SoundCardControl::SoundCardControl(SoundCardControl&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SoundCardControl& SoundCardControl::operator=(SoundCardControl&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

SoundCardControl::~SoundCardControl()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int SoundCardControl::info(snd_ctl_elem_info& info) const
{
    return call(SNDRV_CTL_IOCTL_ELEM_INFO, &info);
}

int SoundCardControl::read(snd_ctl_elem_value& value) const
{
    return call(SNDRV_CTL_IOCTL_ELEM_READ, &value);
}

int SoundCardControl::write(snd_ctl_elem_value& value) const
{
    return call(SNDRV_CTL_IOCTL_ELEM_WRITE, &value);
}

int SoundCardControl::call(unsigned long request, void* argument) const
{
    // A failure with EPERM comes out as -EPERM, and whatever non-negative value ioctl() returns
    // becomes 0.
    return ::ioctl(fd_, request, argument) < 0 ? -errno : 0;
}

}  // namespace platform::host
