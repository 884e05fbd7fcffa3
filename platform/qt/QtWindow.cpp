#include <qt/InterfaceForms.h>
#include <qt/QtWindow.h>

#include <QCloseEvent>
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

QWidget& QtWindow::widget()
{
    return *widget_;
}

void QtWindow::show()
{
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
