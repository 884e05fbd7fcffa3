// A sound card's control device, spoken to with the kernel's own ioctls: no sound library in the
// agent's memory for the odd mixer write, and no user sound configuration in the way.
#pragma once

#include <sound/asound.h>

#include <optional>

namespace platform::host {

class SoundCardControl {
public:
    // /dev/snd/controlC<card>, when it opens and speaks a protocol these structures fit.
    static std::optional<SoundCardControl> open(int card);

    SoundCardControl(SoundCardControl&& other) noexcept;
    SoundCardControl& operator=(SoundCardControl&& other) noexcept;
    SoundCardControl(const SoundCardControl&) = delete;
    SoundCardControl& operator=(const SoundCardControl&) = delete;
    ~SoundCardControl();

    // Each 0, or the negative errno the kernel gave.
    int info(snd_ctl_elem_info& info) const;
    int read(snd_ctl_elem_value& value) const;
    int write(snd_ctl_elem_value& value) const;

private:
    explicit SoundCardControl(int fd) : fd_(fd) {}
    int call(unsigned long request, void* argument) const;

    int fd_ = -1;
};

}  // namespace platform::host
