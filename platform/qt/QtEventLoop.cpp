/*
 * Runs the program's waits and descriptor watches on Qt's event dispatcher. Each watch has an id,
 * under which watches_ keeps its descriptor, handler and up to two socket notifiers, one for
 * reading and one for writing. A notifier that fires brings only the id to deliver(), which looks
 * the watch up again, so one removed meanwhile is passed over.
 */
#include <qt/QtEventLoop.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <poll.h>

#include <algorithm>
#include <limits>

namespace platform::qt {

// A handler may unwatch itself while its notifier is still emitting, so deleting the notifier at
// once would destroy the sender in mid-signal. Disabling it first keeps it silent until the loop
// deletes it.
void QtEventLoop::LaterDeleter::operator()(QSocketNotifier* notifier) const
{
    notifier->setEnabled(false);
    notifier->deleteLater();
}

QtEventLoop::QtEventLoop()
{
    // Its only job is to end a wait; firing is enough.
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
}

QtEventLoop::~QtEventLoop() = default;

bool QtEventLoop::waitForEvents(std::optional<std::chrono::milliseconds> timeout)
{
    if (timeout) {
        // A negative timeout becomes 0, and one too long for the int that start() takes is cut to
        // its maximum, about 24 days.
        const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0,
                                                                   std::numeric_limits<int>::max());
        deadline_.start(static_cast<int>(ms));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Other events may have ended the wait first; a deadline left running would cut short a later
    // wait that has no timeout.
    deadline_.stop();
    // A window program can always be woken by its user.
    return true;
}

void QtEventLoop::wakeUp()
{
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

int QtEventLoop::watch(int fd, short events, Handler handler)
{
    const int id = nextId_++;
    Watch& added = watches_.emplace(id, Watch{fd, std::move(handler), nullptr, nullptr}).first->second;
    arm(id, added, events);
    return id;
}

void QtEventLoop::changeEvents(int id, short events)
{
    if (const auto found = watches_.find(id); found != watches_.end())
        arm(id, found->second, events);
}

void QtEventLoop::unwatch(int id)
{
    watches_.erase(id);
}

void QtEventLoop::arm(int id, Watch& watch, short events)
{
    // Makes a notifier when its direction is first wanted; after that it is only switched on and
    // off, so the signal is connected once.
    const auto ensure = [&](Notifier& notifier, QSocketNotifier::Type type, short revents) {
        if (!notifier) {
            notifier.reset(new QSocketNotifier(watch.fd, type));
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                             [this, id, revents] { deliver(id, revents); });
        }
        notifier->setEnabled(true);
    };
    if (events & POLLIN)
        ensure(watch.read, QSocketNotifier::Read, POLLIN);
    else if (watch.read)
        watch.read->setEnabled(false);
    if (events & POLLOUT)
        ensure(watch.write, QSocketNotifier::Write, POLLOUT);
    else if (watch.write)
        watch.write->setEnabled(false);
}

void QtEventLoop::deliver(int id, short revents)
{
    const auto found = watches_.find(id);
    if (found == watches_.end())
        return;
    // The handler may unwatch itself.
    const Handler handler = found->second.handler;
    // Called through the copy, because unwatch() destroys the stored handler while this call is
    // still running.
    handler(revents);
}

}  // namespace platform::qt
