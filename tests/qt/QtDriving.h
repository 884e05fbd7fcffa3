// What a person does to Qt widgets, sent through the window system so that modality counts.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace qttest {

inline void clickThroughWindow(QWidget* widget, QPoint local)
{
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, local));
}

// On the round indicator itself, not on the label.
inline void clickRadioIndicator(QRadioButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect indicator = button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button);
    clickThroughWindow(button, indicator.center());
}

inline void clickButton(QAbstractButton* button)
{
    clickThroughWindow(button, button->rect().center());
}

// Once the next message box is up and shown, `inspect` looks at it and then `dismiss` answers it.
inline void whenAlertShows(std::function<void(QMessageBox&)> inspect,
                           std::function<void(QMessageBox&)> dismiss = nullptr)
{
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        poll->stop();
        poll->deleteLater();
        inspect(*box);
        if (dismiss)
            dismiss(*box);
        else if (!box->buttons().isEmpty())
            clickButton(box->buttons().front());
        if (box->isVisible())
            box->done(0);  // the test failed to answer it; never leave a modal loop behind
    });
    poll->start();
}

}  // namespace qttest
