// A matrix of radio cells over a button group: a button's id is its cell's index, row by row.
#pragma once

#include <platform/backend/UserInterface.h>

#include <QButtonGroup>
#include <QPointer>

namespace platform::qt {

class QtWindow;

class QtMatrix final : public backend::Matrix {
public:
    QtMatrix(QtWindow& window, const backend::MatrixSpec& spec, backend::MatrixEvents& events);
    ~QtMatrix() override;

    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return enabled_; }
    void selectCell(int row, int column) override;
    int selectedRow() const override;
    int selectedColumn() const override;

    QButtonGroup* group() const { return group_; }

private:
    void buildCells(QtWindow& window, const backend::MatrixSpec& spec);

    int rows_;
    int columns_;
    QPointer<QButtonGroup> group_;
    bool enabled_ = true;
};

}  // namespace platform::qt
