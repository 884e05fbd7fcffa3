// Decoding the icon's images costs a window program a good part of its start; the window manager
// shows the icon just as well a frame later.
#pragma once

#include <QIcon>
#include <QObject>

#include <functional>

namespace platform::qt {

// Gives the application its window icon once the first window has been exposed and drawn.
class IconAfterFirstFrame final : public QObject {
public:
    using MakeIcon = std::function<QIcon()>;
    // Needs the QApplication made first.
    explicit IconAfterFirstFrame(MakeIcon makeIcon);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MakeIcon makeIcon_;
    bool scheduled_ = false;
};

}  // namespace platform::qt
