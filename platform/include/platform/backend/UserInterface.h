// Windows, radio matrices and alerts. The platform core keeps the AppKit objects; a backend only
// shows them and reports what the user did.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::backend {

class WindowEvents {
public:
    // The user closed the window.
    virtual void windowDidClose() = 0;

protected:
    ~WindowEvents() = default;
};

class MatrixEvents {
public:
    // The user picked a cell of an enabled matrix; the backend has selected it already.
    virtual void matrixClicked() = 0;

protected:
    ~MatrixEvents() = default;
};

class Window {
public:
    virtual ~Window() = default;
    virtual void show() = 0;
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
};

class Matrix {
public:
    virtual ~Matrix() = default;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    virtual void selectCell(int row, int column) = 0;
    // -1 when no cell is selected.
    virtual int selectedRow() const = 0;
    virtual int selectedColumn() const = 0;
};

struct WindowSpec {
    std::string title;
    int width = 0;
    int height = 0;
    // Named when the program's interface file lays the window out; then its title and size are the file's.
    std::string interfaceFile;
};

struct MatrixSpec {
    int rows = 1;
    int columns = 1;
    std::vector<std::string> cellTitles;  // row by row
    // The matrix's name in its window's interface file, whose cells (and their titles) it then takes.
    std::string outlet;
};

struct AlertSpec {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;  // default first; empty titles are left out
};

class UserInterface {
public:
    virtual ~UserInterface() = default;

    virtual std::unique_ptr<Window> createWindow(const WindowSpec& spec, WindowEvents& events) = 0;
    virtual std::unique_ptr<Matrix> createMatrix(Window& window, const MatrixSpec& spec, MatrixEvents& events) = 0;
    // Modal: returns when the user dismissed it, with the index of the button used.
    virtual int runAlert(const AlertSpec& spec) = 0;
};

}  // namespace platform::backend
