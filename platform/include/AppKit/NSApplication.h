#pragma once

#include <Foundation/Foundation.h>

#include <memory>
#include <vector>

class NSApplication;
class NSWindow;

// Messages an application sends its delegate. Not overriding one is not implementing it.
class NSApplicationDelegate {
public:
    virtual void applicationDidFinishLaunching(NSNotification* notification);
    virtual bool applicationShouldTerminateAfterLastWindowClosed(NSApplication* sender);

protected:
    ~NSApplicationDelegate() = default;
};

class NSApplication : public NSObject {
public:
    static NSApplication* sharedApplication();

    void setDelegate(NSApplicationDelegate* delegate) { delegate_ = delegate; }
    NSApplicationDelegate* delegate() const { return delegate_; }

    // Keeps an object of the main interface as long as the application; they go in reverse order.
    template <typename T>
    T* keep(std::unique_ptr<T> object)
    {
        T* kept = object.get();
        objects_.push_back(std::move(object));
        return kept;
    }

    void finishLaunching();
    // The main run loop, until terminate: (or until nothing can happen any more).
    void run();
    // Ends the run. The process then ends, as it would on the platform; nothing is asked of the delegate.
    void terminate(NSObject* sender);
    bool isTerminated() const { return terminated_; }

    // Windows tell the application when they appear and close.
    void windowDidShow(NSWindow* window);
    void windowDidClose(NSWindow* window);

    NSApplication() = default;
    ~NSApplication() override;

private:
    NSApplicationDelegate* delegate_ = nullptr;
    std::vector<std::unique_ptr<NSObject>> objects_;
    std::vector<NSWindow*> visibleWindows_;
    bool terminated_ = false;
};

#define NSApp (NSApplication::sharedApplication())

// Loads the program's main interface, launches and runs the application; returns when it ends.
int NSApplicationMain(int argc, const char* argv[]);

// Defined by each program: makes what its main interface file holds (the delegate, set as the
// application's delegate, and any windows) and gives it to the application to keep.
void NSApplicationLoadMainInterface(NSApplication* application);
