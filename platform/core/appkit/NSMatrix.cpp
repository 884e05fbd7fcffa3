/*
 * Puts a grid of cells in a window by handing the work to a backend matrix. The constructors
 * differ in where the cells come from: titles given here, or an outlet in the window's interface
 * file. The matrix passes itself to the backend as the receiver of clicks, which matrixClicked
 * forwards to the action set by setTarget.
 */
#include <AppKit/NSMatrix.h>
#include <platform/Runtime.h>

using platform::runtime;

// The window is dereferenced at once, so it must not be null.
NSMatrix::NSMatrix(NSWindow* window, NSInteger rows, NSInteger columns, std::vector<std::string> cellTitles)
    : matrix_(runtime().backends().ui.createMatrix(
          window->backendWindow(), {static_cast<int>(rows), static_cast<int>(columns), std::move(cellTitles), {}}, *this))
{
}

NSMatrix::NSMatrix(NSWindow* window, const std::string& outlet, NSInteger rows, NSInteger columns)
    : matrix_(runtime().backends().ui.createMatrix(
          window->backendWindow(), {static_cast<int>(rows), static_cast<int>(columns), {}, outlet}, *this))
{
}

NSMatrix::~NSMatrix() = default;

NSInteger NSMatrix::selectedColumn() const
{
    return matrix_->selectedColumn();
}

NSInteger NSMatrix::selectedRow() const
{
    return matrix_->selectedRow();
}

void NSMatrix::setEnabled(bool enabled)
{
    runtime().record("setEnabled:", "matrix", enabled ? "YES" : "NO");
    matrix_->setEnabled(enabled);
}

bool NSMatrix::isEnabled() const
{
    return matrix_->isEnabled();
}

void NSMatrix::selectCellAtRow(NSInteger row, NSInteger column)
{
    runtime().record("selectCellAtRow:column:", "matrix", std::to_string(row) + " " + std::to_string(column));
    matrix_->selectCell(static_cast<int>(row), static_cast<int>(column));
}

// Clicks before setTarget has been called are dropped.
void NSMatrix::matrixClicked()
{
    if (action_)
        action_(this);
}
