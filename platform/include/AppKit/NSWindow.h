#pragma once

#include <Foundation/Foundation.h>
#include <platform/backend/UserInterface.h>

#include <memory>
#include <string>

class NSWindow : public NSObject, private platform::backend::WindowEvents {
public:
    NSWindow(const std::string& title, int width, int height);
    // The window that the program's named interface file lays out, with the file's title and size.
    static std::unique_ptr<NSWindow> fromInterfaceFile(const std::string& interfaceFile);
    ~NSWindow() override;

    void makeKeyAndOrderFront(NSObject* sender);
    void close();
    bool isVisible() const;

    platform::backend::Window& backendWindow() { return *window_; }

private:
    explicit NSWindow(const platform::backend::WindowSpec& spec);
    void windowDidClose() override;

    std::unique_ptr<platform::backend::Window> window_;
};
