// The main loop of a window program: Qt's own, with the Linux backends' descriptors on socket
// notifiers. A modal alert spins a nested Qt loop; the descriptors are still served there, but the
// run-loop sources they signal wait for the outer loop, as IOKit callbacks wait out a modal panel.
#pragma once

#include "loop/DescriptorWatcher.h"
#include <platform/backend/EventLoop.h>

#include <QSocketNotifier>
#include <QTimer>

#include <map>
#include <memory>

namespace platform::qt {

class QtEventLoop final : public backend::EventLoop, public host::DescriptorWatcher {
public:
    // Needs the QApplication made first; lives on its thread.
    QtEventLoop();
    ~QtEventLoop() override;
    QtEventLoop(const QtEventLoop&) = delete;
    QtEventLoop& operator=(const QtEventLoop&) = delete;

    bool waitForEvents(std::optional<std::chrono::milliseconds> timeout) override;
    void wakeUp() override;

    int watch(int fd, short events, Handler handler) override;
    void changeEvents(int id, short events) override;
    void unwatch(int id) override;

private:
    // A notifier may be dropped from inside its own signal, so it goes through deleteLater.
    struct LaterDeleter {
        void operator()(QSocketNotifier* notifier) const;
    };
    using Notifier = std::unique_ptr<QSocketNotifier, LaterDeleter>;
    struct Watch {
        int fd;
        Handler handler;
        Notifier read;
        Notifier write;
    };
    void arm(int id, Watch& watch, short events);
    void deliver(int id, short revents);

    QTimer deadline_;
    int nextId_ = 1;
    std::map<int, Watch> watches_;
};

}  // namespace platform::qt
