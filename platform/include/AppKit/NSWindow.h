#pragma once

#include <Foundation/Foundation.h>
#include <platform/backend/UserInterface.h>

#include <memory>
#include <string>

class NSWindow : public NSObject, private platform::backend::WindowEvents {
public:
    NSWindow(const std::string& title, int width, int height);
    ~NSWindow() override;

    void makeKeyAndOrderFront(NSObject* sender);
    void close();
    bool isVisible() const;

    platform::backend::Window& backendWindow() { return *window_; }

private:
    void windowDidClose() override;

    std::unique_ptr<platform::backend::Window> window_;
};
