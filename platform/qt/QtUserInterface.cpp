#include <qt/QtMatrix.h>
#include <qt/QtUserInterface.h>
#include <qt/QtWindow.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>
#include <vector>

namespace platform::qt {

namespace {

// Window managers draw the title bold and often larger than the text under it, beside an icon and
// up to three buttons; a box sized for a short message alone gets its title cut.
int widthForWholeTitle(const QString& title)
{
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    if (titleFont.pointSizeF() > 0)
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    else
        titleFont.setPixelSize(titleFont.pixelSize() * 5 / 4);
    constexpr int kTitleBarDecorations = 160;
    return QFontMetrics(titleFont).horizontalAdvance(title) + kTitleBarDecorations;
}

}  // namespace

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
    // QMessageBox sizes itself from its layout's minimum, so the width goes in as a spacer.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(widthForWholeTitle(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
    const auto used = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return used == buttons.end() ? 0 : static_cast<int>(used - buttons.begin());
}

}  // namespace platform::qt
