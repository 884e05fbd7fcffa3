// The run loop: version-0 sources that fire, one at a time, while the loop runs in one of their modes.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <functional>
#include <string>
#include <vector>

struct __CFRunLoopSource final : __CFType {
    explicit __CFRunLoopSource(std::function<void()> perform)
        : __CFType("CFRunLoopSource"), perform(std::move(perform))
    {
    }
    const std::function<void()> perform;
    bool signalled = false;
};

struct __CFRunLoop final : __CFType {
    __CFRunLoop() : __CFType("CFRunLoop", Constant) {}
    ~__CFRunLoop() override;

    void add(CFRunLoopSourceRef source, const std::string& mode);
    void remove(CFRunLoopSourceRef source, const std::string& mode);
    // Drops the source from every mode; for its owner going away.
    void forget(CFRunLoopSourceRef source);
    // Marks the source for firing at the loop's next pass in one of its modes.
    void signal(CFRunLoopSourceRef source);
    // An application's loop waits for its backends' events even while it has no sources of its own.
    enum Emptiness { FinishWithoutSources, EvenWithoutSources };
    CFRunLoopRunResult run(const std::string& mode, CFTimeInterval seconds, bool returnAfterSourceHandled,
                           Emptiness emptiness = FinishWithoutSources);
    void stop() { stopRequested_ = true; }

private:
    struct Entry {
        CFRunLoopSourceRef source;
        std::string mode;
    };
    bool hasSourcesIn(const std::string& mode) const;
    // Fires every signalled source of the mode once; tells whether any fired.
    bool fireSignalled(const std::string& mode, bool justOne);

    std::vector<Entry> entries_;
    bool stopRequested_ = false;
};
