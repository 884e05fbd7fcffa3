#include <platform/Runtime.h>

#include "CFTypes.h"
#include "IORegistry.h"
#include "RunLoop.h"

namespace platform {

Runtime::Runtime(Backends backends, CallLog* log)
    : backends_(backends), log_(log), uuids_(std::make_unique<core::ConstantUUIDs>()),
      mainRunLoop_(std::make_unique<__CFRunLoop>()), registry_(std::make_unique<core::IORegistry>())
{
}

// The registry's objects may still reach the ledger and the run loop while they go.
Runtime::~Runtime()
{
    // The application's objects (the delegate above all) release their handles as they go.
    application_.reset();
    workspace_.reset();
    mainBundle_.reset();
    registry_.reset();
    mainRunLoop_.reset();
}

void Runtime::keep(std::string_view name, std::string_view subject, std::string_view detail)
{
    log_->record({std::string(name), std::string(subject), std::string(detail)});
}

NSBundle& Runtime::mainBundle()
{
    if (!mainBundle_) {
        const std::string path = backends_.process.mainBundlePath();
        mainBundle_ = std::make_unique<NSBundle>(CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(),
                                                                           kCFStringEncodingUTF8));
    }
    return *mainBundle_;
}

NSApplication& Runtime::application()
{
    if (!application_)
        application_ = std::make_unique<NSApplication>();
    return *application_;
}

NSWorkspace& Runtime::workspace()
{
    if (!workspace_)
        workspace_ = std::make_unique<NSWorkspace>();
    return *workspace_;
}

}  // namespace platform
