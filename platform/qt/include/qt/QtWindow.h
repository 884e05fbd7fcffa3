// A window on Qt Widgets: a top-level widget, laid out by an interface file or built plain.
#pragma once

#include <platform/backend/UserInterface.h>

#include <QWidget>

#include <memory>

namespace platform::qt {

class QtWindow final : public backend::Window {
public:
    QtWindow(const backend::WindowSpec& spec, backend::WindowEvents& events);
    ~QtWindow() override;

    void show() override;
    void close() override;
    bool isVisible() const override;

    QWidget& widget();
    // Whether an interface file laid the window out; its matrices are then found by name.
    bool fromInterfaceFile() const { return fromInterfaceFile_; }

private:
    class Widget;
    void fitHeightToContent();

    std::unique_ptr<Widget> widget_;
    bool fromInterfaceFile_ = false;
    bool shownBefore_ = false;
};

}  // namespace platform::qt
