/*
 * Wraps a backend window and keeps the application's list of visible windows in step with it. Both
 * ways of closing, by the program or reported by the backend, end in
 * NSApplication::windowDidClose, which may end the run.
 */
#include <AppKit/NSApplication.h>
#include <AppKit/NSWindow.h>
#include <platform/Runtime.h>

using platform::runtime;

NSWindow::NSWindow(const std::string& title, int width, int height) : NSWindow(platform::backend::WindowSpec{title, width, height, {}}) {}

NSWindow::NSWindow(const platform::backend::WindowSpec& spec) : window_(runtime().backends().ui.createWindow(spec, *this)) {}

std::unique_ptr<NSWindow> NSWindow::fromInterfaceFile(const std::string& interfaceFile)
{
    // The constructor is private, so make_unique could not reach it. The empty title and zero size
    // are placeholders for what the file lays out.
    return std::unique_ptr<NSWindow>(new NSWindow(platform::backend::WindowSpec{{}, 0, 0, interfaceFile}));
}

NSWindow::~NSWindow()
{
    // A window going with the application is not the user closing it.
    window_.reset();
}

void NSWindow::makeKeyAndOrderFront(NSObject*)
{
    window_->show();
    NSApp->windowDidShow(this);
}

void NSWindow::close()
{
    window_->close();
    NSApp->windowDidClose(this);
}

bool NSWindow::isVisible() const
{
    return window_->isVisible();
}

void NSWindow::windowDidClose()
{
    NSApp->windowDidClose(this);
}
