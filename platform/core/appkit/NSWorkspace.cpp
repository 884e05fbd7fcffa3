/*
 * Opens and lists applications through the workspace backend, and announces wakes from sleep. The
 * backend calls the relay, which posts to the workspace's own notification center, which calls the
 * observers. The backend starts watching only when the first observer of the wake notification is
 * added.
 */
#include <AppKit/NSWorkspace.h>
#include <platform/Runtime.h>

using platform::runtime;

// Turns the session's resumes into the workspace's wake notification.
class NSWorkspace::WakeRelay final : public platform::backend::WakeObserver {
public:
    explicit WakeRelay(NSWorkspace& workspace) : workspace_(workspace) {}
    void systemDidWake() override
    {
        runtime().record("NSWorkspaceDidWakeNotification", "");
        workspace_.notificationCenter()->postNotificationName(NSWorkspaceDidWakeNotification, &workspace_);
    }

private:
    NSWorkspace& workspace_;
};

NSWorkspace* NSWorkspace::sharedWorkspace()
{
    return &runtime().workspace();
}

// The hook receives every name that gains a first observer, so it has to pick out the wake
// notification. It captures this, and so relies on the workspace staying at one address.
NSWorkspace::NSWorkspace() : wakeRelay_(std::make_unique<WakeRelay>(*this))
{
    // Only a program that listens for wakes makes the session watch for them.
    notificationCenter_.firstObserverOf = [this](const std::string& name) {
        if (name == NSWorkspaceDidWakeNotification)
            runtime().backends().workspace.watchWake(wakeRelay_.get());
    };
}

// The backend holds a plain pointer to the relay, so it must let go before the members are
// destroyed.
NSWorkspace::~NSWorkspace()
{
    runtime().backends().workspace.watchWake(nullptr);
}

bool NSWorkspace::openFile(const NSString& fullPath)
{
    const bool opened = runtime().backends().workspace.openFile(fullPath.UTF8String());
    runtime().record("openFile:", fullPath.UTF8String(), opened ? "YES" : "NO");
    return opened;
}

NSArray<NSDictionary> NSWorkspace::launchedApplications()
{
    std::vector<NSDictionary> records;
    for (const auto& application : runtime().backends().workspace.launchedApplications()) {
        std::map<std::string, NSDictionary::Value> values;
        // An application without a known path gets no path entry at all rather than an empty
        // string, so readers must expect the key to be absent. The process identifier is always
        // there.
        if (!application.path.empty())
            values.emplace("NSApplicationPath", NSString(application.path));
        values.emplace("NSApplicationProcessIdentifier", NSNumber(application.pid));
        records.emplace_back(std::move(values));
    }
    return NSArray<NSDictionary>(std::move(records));
}
