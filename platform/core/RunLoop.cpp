/*
 * Fires signalled sources on one run loop, the runtime's main loop, which is also what callers get
 * as the current one. Adding and removing keep a list of source and mode pairs; signalling sets a
 * flag on the source and wakes the backend's event loop. A run then alternates between firing the
 * flagged sources of its mode and waiting in the backend for events, until it is stopped, times
 * out, runs out of sources or has handled the one it was asked for.
 */
#include "RunLoop.h"

#include <platform/Runtime.h>

#include <algorithm>
#include <chrono>

using platform::runtime;

__CFRunLoop::~__CFRunLoop()
{
    for (const Entry& entry : entries_)
        CFRelease(entry.source);
}

void __CFRunLoop::add(CFRunLoopSourceRef source, const std::string& mode)
{
    // A source may sit in several modes, with one entry and one retain for each. Ignoring a
    // repeated pair keeps a single remove enough to undo it.
    const bool present = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.source == source && entry.mode == mode;
    });
    if (!source || present)
        return;
    CFRetain(source);
    entries_.push_back({source, mode});
    // The source may have been signalled before it was added, so a waiting loop has to be woken to
    // notice it.
    if (source->signalled)
        runtime().backends().eventLoop.wakeUp();
}

void __CFRunLoop::remove(CFRunLoopSourceRef source, const std::string& mode)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.source == source && entry.mode == mode;
    });
    if (found == entries_.end())
        return;
    // The entry goes before the release, which may destroy the source, so the list does not hold a
    // dangling pointer.
    entries_.erase(found);
    CFRelease(source);
}

void __CFRunLoop::forget(CFRunLoopSourceRef source)
{
    // Mode names are copied first because remove erases from entries_, which would break a loop
    // over it.
    std::vector<std::string> modes;
    for (const Entry& entry : entries_)
        if (entry.source == source)
            modes.push_back(entry.mode);
    for (const std::string& mode : modes)
        remove(source, mode);
}

void __CFRunLoop::signal(CFRunLoopSourceRef source)
{
    source->signalled = true;
    runtime().backends().eventLoop.wakeUp();
}

bool __CFRunLoop::hasSourcesIn(const std::string& mode) const
{
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.mode == mode; });
}

bool __CFRunLoop::fireSignalled(const std::string& mode, bool justOne)
{
    // Handlers may add or remove sources, so the pass works from a copy of the pointers, not from
    // entries_ itself.
    std::vector<CFRunLoopSourceRef> due;
    for (const Entry& entry : entries_)
        if (entry.mode == mode && entry.source->signalled)
            due.push_back(entry.source);
    bool fired = false;
    for (CFRunLoopSourceRef source : due) {
        // An earlier source's handler may have removed this one.
        const bool stillHere = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
            return entry.source == source && entry.mode == mode;
        });
        // The order matters: a removed source may already be destroyed, so its flag is read only
        // once it is known to be listed.
        if (!stillHere || !source->signalled)
            continue;
        // Keeps the source alive if its own handler removes it.
        CFRetain(source);
        // Cleared before the handler runs, so a signal raised inside it survives for a later pass.
        source->signalled = false;
        source->perform();
        CFRelease(source);
        fired = true;
        // Sources not reached keep their flag. With A and B signalled and justOne set, A fires now
        // and B on a later pass.
        if (justOne || stopRequested_)
            break;
    }
    return fired;
}

CFRunLoopRunResult __CFRunLoop::run(const std::string& mode, CFTimeInterval seconds, bool returnAfterSourceHandled,
                                    Emptiness emptiness)
{
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    const auto deadline = seconds >= 1e9 ? Clock::time_point::max() : Clock::now() + limit;
    // A stop requested before this run began does not end it.
    stopRequested_ = false;
    for (;;) {
        // Tested on each pass, since a handler may have removed the mode's last source.
        if (emptiness == FinishWithoutSources && !hasSourcesIn(mode))
            return kCFRunLoopRunFinished;
        const bool fired = fireSignalled(mode, returnAfterSourceHandled);
        // Tested before fired, so a stop made by a handler is reported as stopped, not as a
        // handled source. Clearing the flag means a nested run uses up its own stop.
        if (stopRequested_) {
            stopRequested_ = false;
            return kCFRunLoopRunStopped;
        }
        if (fired && returnAfterSourceHandled)
            return kCFRunLoopRunHandledSource;
        // Handlers may have signalled more sources, so look again before waiting.
        if (fired)
            continue;
        const auto now = Clock::now();
        if (now >= deadline)
            return kCFRunLoopRunTimedOut;
        std::optional<std::chrono::milliseconds> timeout;
        // Rounded up: with 0.4 ms left the wait is 1 ms, where rounding down would give 0 and spin
        // until the deadline.
        if (deadline != Clock::time_point::max())
            timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (!runtime().backends().eventLoop.waitForEvents(timeout))
            return kCFRunLoopRunTimedOut;
    }
}

CFRunLoopRef CFRunLoopGetCurrent()
{
    return &runtime().mainRunLoop();
}

CFRunLoopRef CFRunLoopGetMain()
{
    return &runtime().mainRunLoop();
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode)
{
    if (!loop || !mode)
        return;
    runtime().record("CFRunLoopAddSource", source ? std::string_view(source->handle) : "null", mode->text);
    loop->add(source, mode->text);
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode)
{
    if (loop && mode)
        loop->remove(source, mode->text);
}

CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled)
{
    return CFRunLoopGetCurrent()->run(mode ? mode->text : std::string(), seconds, returnAfterSourceHandled);
}

void CFRunLoopRun()
{
    // 1e10 is above the 1e9 at which run drops its deadline, so the wait has no timeout.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
}

void CFRunLoopStop(CFRunLoopRef loop)
{
    if (loop) {
        loop->stop();
        // The loop may be asleep in waitForEvents and would not see the flag until something woke
        // it.
        runtime().backends().eventLoop.wakeUp();
    }
}
