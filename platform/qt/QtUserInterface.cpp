#include <qt/QtMatrix.h>
#include <qt/QtUserInterface.h>
#include <qt/QtWindow.h>

#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <vector>

namespace platform::qt {

std::unique_ptr<backend::Window> QtUserInterface::createWindow(const backend::WindowSpec& spec,
                                                               backend::WindowEvents& events)
{
    return std::make_unique<QtWindow>(spec, events);
}

std::unique_ptr<backend::Matrix> QtUserInterface::createMatrix(backend::Window& window, const backend::MatrixSpec& spec,
                                                               backend::MatrixEvents& events)
{
    return std::make_unique<QtMatrix>(static_cast<QtWindow&>(window), spec, events);
}

int QtUserInterface::runAlert(const backend::AlertSpec& spec)
{
    QMessageBox box;
    box.setObjectName(QStringLiteral("alert"));
    box.setWindowTitle(QString::fromStdString(spec.title));
    // The message is shown as it stands, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(spec.message));
    box.setWindowModality(Qt::ApplicationModal);
    std::vector<QPushButton*> buttons;
    for (const std::string& title : spec.buttons) {
        const auto role = buttons.empty() ? QMessageBox::AcceptRole
                          : buttons.size() == 1 ? QMessageBox::RejectRole
                                                : QMessageBox::DestructiveRole;
        buttons.push_back(box.addButton(QString::fromStdString(title), role));
    }
    if (!buttons.empty())
        box.setDefaultButton(buttons.front());
    box.exec();
    const auto used = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return used == buttons.end() ? 0 : static_cast<int>(used - buttons.begin());
}

}  // namespace platform::qt
