// Simulated windows, matrices and alerts that a test can look at and click.
#pragma once

#include <platform/backend/UserInterface.h>

#include <deque>
#include <vector>

namespace platform::sim {

class SimWindow;
class SimMatrix;

// Callers own the windows and matrices they create, through the returned unique_ptr; the lists
// here hold plain pointers to them for the test to find. The interface has to outlive both, as
// each keeps a reference to it.
class SimUserInterface final : public backend::UserInterface {
public:
    const std::vector<SimWindow*>& windows() const { return windows_; }
    const std::vector<SimMatrix*>& matrices() const { return matrices_; }
    const std::vector<backend::AlertSpec>& alerts() const { return alerts_; }
    // Which button the next alerts are dismissed with; the default button once these are used up.
    void answerAlertsWith(std::deque<int> buttons) { answers_ = std::move(buttons); }

    std::unique_ptr<backend::Window> createWindow(const backend::WindowSpec& spec,
                                                  backend::WindowEvents& events) override;
    std::unique_ptr<backend::Matrix> createMatrix(backend::Window& window, const backend::MatrixSpec& spec,
                                                  backend::MatrixEvents& events) override;
    int runAlert(const backend::AlertSpec& spec) override;

private:
    // Friends, so that a window or matrix can reach the private lists and the scripted answers
    // stay out of the public interface.
    friend class SimWindow;
    friend class SimMatrix;
    std::vector<SimWindow*> windows_;
    std::vector<SimMatrix*> matrices_;
    std::vector<backend::AlertSpec> alerts_;
    std::deque<int> answers_;
};

class SimWindow final : public backend::Window {
public:
    SimWindow(SimUserInterface& ui, backend::WindowSpec spec, backend::WindowEvents& events);
    ~SimWindow() override;

    const backend::WindowSpec& spec() const { return spec_; }
    // The user closes the window.
    void userClose();

    void show() override { visible_ = true; }
    // Only hides the window: the object lives on until its owner destroys it, `show()` can bring
    // it back, and `events_` is not told.
    void close() override { visible_ = false; }
    bool isVisible() const override { return visible_; }

private:
    SimUserInterface& ui_;
    backend::WindowSpec spec_;
    backend::WindowEvents& events_;
    // Hidden until `show()`, so clicks on a matrix in a new window are ignored at first.
    bool visible_ = false;
};

class SimMatrix final : public backend::Matrix {
public:
    // `window` and `events` are kept as references, so both have to outlive the matrix.
    SimMatrix(SimUserInterface& ui, SimWindow& window, backend::MatrixSpec spec, backend::MatrixEvents& events);
    ~SimMatrix() override;

    const backend::MatrixSpec& spec() const { return spec_; }
    SimWindow& window() const { return window_; }
    // The user clicks a cell: ignored while the matrix is disabled or its window hidden.
    void userClick(int row, int column);
    // Row and column go back to -1 together, so no half selection is left; `events_` is not told.
    void clearSelection() { row_ = column_ = -1; }

    // Leaves the selection as it is; what changes is whether user clicks count.
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isEnabled() const override { return enabled_; }
    void selectCell(int row, int column) override;
    int selectedRow() const override { return row_; }
    int selectedColumn() const override { return column_; }

private:
    SimUserInterface& ui_;
    SimWindow& window_;
    backend::MatrixSpec spec_;
    backend::MatrixEvents& events_;
    bool enabled_ = true;
    // Row and column at -1 mean that no cell is selected, as in a new matrix.
    int row_ = -1;
    int column_ = -1;
};

}  // namespace platform::sim
