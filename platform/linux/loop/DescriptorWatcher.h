// How the Linux backends put their file descriptors on whichever main loop the program runs:
// the agent's poll loop or the window applications' Qt loop.
#pragma once

#include <functional>

namespace platform::host {

class DescriptorWatcher {
public:
    using Handler = std::function<void(short revents)>;

    virtual ~DescriptorWatcher() = default;

    // `events` as for poll(2). The handler runs on the main loop's thread. Returns a watch id.
    virtual int watch(int fd, short events, Handler handler) = 0;
    virtual void changeEvents(int id, short events) = 0;
    virtual void unwatch(int id) = 0;
};

}  // namespace platform::host
