/*
 * Presents a grid of mutually exclusive buttons as one control, using a button group from the
 * window's form if it finds one and otherwise building radio buttons. Either way a button's id in
 * the group is row * columns_ + column, and both selecting a cell and reading the selection back
 * rely on that numbering.
 */
#include <qt/QtMatrix.h>
#include <qt/QtWindow.h>

#include <QAbstractButton>
#include <QGridLayout>
#include <QLayout>
#include <QRadioButton>

namespace platform::qt {

QtMatrix::QtMatrix(QtWindow& window, const backend::MatrixSpec& spec, backend::MatrixEvents& events)
    : rows_(spec.rows), columns_(spec.columns)
{
    if (window.fromInterfaceFile() && !spec.outlet.empty())
        group_ = window.widget().findChild<QButtonGroup*>(QString::fromStdString(spec.outlet));
    if (group_) {
        // The file lists the cells row by row.
        const QList<QAbstractButton*> buttons = group_->buttons();
        // With three columns, the fifth button gets id 4, which reads back as row 1, column 1.
        for (int index = 0; index < buttons.size(); ++index)
            group_->setId(buttons[index], index);
    } else {
        buildCells(window, spec);
    }
    group_->setExclusive(true);
    // idClicked follows a click, not setChecked(), so selectCell() does not report itself as one.
    // The lambda holds a reference, so `events` must last until the destructor disconnects.
    QObject::connect(group_, &QButtonGroup::idClicked, group_, [&events](int) { events.matrixClicked(); });
}

QtMatrix::~QtMatrix()
{
    // The group belongs to the window's widgets and can outlive this object, so its clicks must
    // stop reaching `events` here.
    if (group_)
        QObject::disconnect(group_, &QButtonGroup::idClicked, nullptr, nullptr);
}

void QtMatrix::buildCells(QtWindow& window, const backend::MatrixSpec& spec)
{
    auto* cells = new QWidget(&window.widget());
    auto* grid = new QGridLayout(cells);
    group_ = new QButtonGroup(cells);
    for (int row = 0; row < rows_; ++row) {
        for (int column = 0; column < columns_; ++column) {
            const auto index = static_cast<std::size_t>(row * columns_ + column);
            // Cells beyond the given titles get a blank one.
            const std::string title = index < spec.cellTitles.size() ? spec.cellTitles[index] : std::string();
            auto* button = new QRadioButton(QString::fromStdString(title), cells);
            grid->addWidget(button, row, column);
            group_->addButton(button, static_cast<int>(index));
        }
    }
    if (QLayout* layout = window.widget().layout())
        layout->addWidget(cells);
}

void QtMatrix::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (group_)
        for (QAbstractButton* button : group_->buttons())
            button->setEnabled(enabled);
}

void QtMatrix::selectCell(int row, int column)
{
    // The column needs its own check: with three columns, row 0 and column 3 would give id 3,
    // which is row 1, column 0.
    if (!group_ || row < 0 || row >= rows_ || column < 0 || column >= columns_)
        return;
    if (QAbstractButton* button = group_->button(row * columns_ + column))
        button->setChecked(true);
}

int QtMatrix::selectedRow() const
{
    // checkedId() is -1 while no button is checked, so a missing group and an empty selection both
    // give -1.
    const int id = group_ ? group_->checkedId() : -1;
    return id < 0 ? -1 : id / columns_;
}

int QtMatrix::selectedColumn() const
{
    const int id = group_ ? group_->checkedId() : -1;
    return id < 0 ? -1 : id % columns_;
}

}  // namespace platform::qt
