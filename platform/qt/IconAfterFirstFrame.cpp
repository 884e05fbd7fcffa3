#include <qt/IconAfterFirstFrame.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace platform::qt {

IconAfterFirstFrame::IconAfterFirstFrame(MakeIcon makeIcon) : makeIcon_(std::move(makeIcon))
{
    qApp->installEventFilter(this);
}

bool IconAfterFirstFrame::eventFilter(QObject* watched, QEvent* event)
{
    // A widget window draws its content while it handles its expose, so a call queued from here
    // runs after the first frame has gone out.
    if (!scheduled_ && event->type() == QEvent::Expose && qobject_cast<QWindow*>(watched)) {
        scheduled_ = true;
        qApp->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { QApplication::setWindowIcon(makeIcon_()); });
    }
    return false;
}

}  // namespace platform::qt
