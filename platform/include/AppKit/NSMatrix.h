#pragma once

#include <AppKit/NSWindow.h>

#include <functional>
#include <string>
#include <vector>

// A grid of radio cells in a window; one cell at most is selected.
class NSMatrix : public NSObject, private platform::backend::MatrixEvents {
public:
    NSMatrix(NSWindow* window, NSInteger rows, NSInteger columns, std::vector<std::string> cellTitles);
    // The matrix named `outlet` in the interface file of `window`, whose cells and titles it takes.
    NSMatrix(NSWindow* window, const std::string& outlet, NSInteger rows, NSInteger columns);
    ~NSMatrix() override;

    // The action sent when the user picks a cell; the matrix is the sender.
    template <typename T>
    void setTarget(T* target, void (T::*action)(NSObject* sender))
    {
        action_ = [target, action](NSObject* sender) { (target->*action)(sender); };
    }

    // -1 when no cell is selected.
    NSInteger selectedColumn() const;
    NSInteger selectedRow() const;
    void setEnabled(bool enabled);
    bool isEnabled() const;
    void selectCellAtRow(NSInteger row, NSInteger column);

private:
    void matrixClicked() override;

    std::unique_ptr<platform::backend::Matrix> matrix_;
    std::function<void(NSObject*)> action_;
};
