/*
 * Plays windows, matrices and alerts without a screen. Windows and matrices enter themselves in
 * the interface's lists when built and leave them when destroyed, so the interface has to outlive
 * them. userClose() and userClick() act as the user and report events, whereas selectCell()
 * changes the selection silently.
 */
#include <sim/SimUserInterface.h>

#include <algorithm>

namespace platform::sim {

std::unique_ptr<backend::Window> SimUserInterface::createWindow(const backend::WindowSpec& spec,
                                                                backend::WindowEvents& events)
{
    return std::make_unique<SimWindow>(*this, spec, events);
}

std::unique_ptr<backend::Matrix> SimUserInterface::createMatrix(backend::Window& window, const backend::MatrixSpec& spec,
                                                                backend::MatrixEvents& events)
{
    return std::make_unique<SimMatrix>(*this, static_cast<SimWindow&>(window), spec, events);
}

int SimUserInterface::runAlert(const backend::AlertSpec& spec)
{
    // The alert is recorded whether or not an answer is queued. Answers are used in order, and an
    // empty queue gives 0, the first button.
    alerts_.push_back(spec);
    if (answers_.empty())
        return 0;
    const int button = answers_.front();
    answers_.pop_front();
    return button;
}

SimWindow::SimWindow(SimUserInterface& ui, backend::WindowSpec spec, backend::WindowEvents& events)
    : ui_(ui), spec_(std::move(spec)), events_(events)
{
    ui_.windows_.push_back(this);
}

SimWindow::~SimWindow()
{
    std::erase(ui_.windows_, this);
}

void SimWindow::userClose()
{
    if (!visible_)
        return;
    // Cleared before the event, so a handler that calls userClose() again on the closed window
    // gets no second event.
    visible_ = false;
    events_.windowDidClose();
}

SimMatrix::SimMatrix(SimUserInterface& ui, SimWindow& window, backend::MatrixSpec spec, backend::MatrixEvents& events)
    : ui_(ui), window_(window), spec_(std::move(spec)), events_(events)
{
    ui_.matrices_.push_back(this);
}

SimMatrix::~SimMatrix()
{
    std::erase(ui_.matrices_, this);
}

void SimMatrix::userClick(int row, int column)
{
    if (!enabled_ || !window_.isVisible())
        return;
    selectCell(row, column);
    events_.matrixClicked();
}

void SimMatrix::selectCell(int row, int column)
{
    // A cell outside the grid leaves the old selection in place: with 2 rows, row 2 is ignored.
    if (row < 0 || row >= spec_.rows || column < 0 || column >= spec_.columns)
        return;
    row_ = row;
    column_ = column;
}

}  // namespace platform::sim
