#include <qt/InterfaceForms.h>
#include <qt/QtWindow.h>

#include <QCloseEvent>
#include <QLayout>
#include <QVBoxLayout>

namespace platform::qt {

// Tells the application when the user closes the window, and only then.
class QtWindow::Widget final : public QWidget {
public:
    explicit Widget(backend::WindowEvents& events) : events_(events) {}

    void closeByCode()
    {
        closingByCode_ = true;
        QWidget::close();
        closingByCode_ = false;
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        if (event->isAccepted() && !closingByCode_)
            events_.windowDidClose();
    }

private:
    backend::WindowEvents& events_;
    bool closingByCode_ = false;
};

QtWindow::QtWindow(const backend::WindowSpec& spec, backend::WindowEvents& events)
    : widget_(std::make_unique<Widget>(events))
{
    if (!spec.interfaceFile.empty())
        fromInterfaceFile_ = buildInterfaceForm(spec.interfaceFile, *widget_);
    if (!fromInterfaceFile_) {
        widget_->setObjectName(QStringLiteral("window"));
        widget_->setWindowTitle(QString::fromStdString(spec.title));
        widget_->resize(spec.width, spec.height);
        new QVBoxLayout(widget_.get());
    }
}

QtWindow::~QtWindow() = default;

// An interface file gives a width and a guess at the height; the window opens as tall as its
// content needs at that width, in the fonts and scale it is shown in, with no band of empty space.
void QtWindow::fitHeightToContent()
{
    QLayout* layout = widget_->layout();
    if (!layout)
        return;
    widget_->ensurePolished();
    layout->activate();
    const int width = widget_->width();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    widget_->resize(width, height);
}

QWidget& QtWindow::widget()
{
    return *widget_;
}

void QtWindow::show()
{
    if (fromInterfaceFile_ && !shownBefore_)
        fitHeightToContent();
    shownBefore_ = true;
    widget_->show();
    widget_->raise();
    widget_->activateWindow();
}

void QtWindow::close()
{
    widget_->closeByCode();
}

bool QtWindow::isVisible() const
{
    return widget_->isVisible();
}

}  // namespace platform::qt
