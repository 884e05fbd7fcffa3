#pragma once

#include <Foundation/Foundation.h>

#include <memory>

inline constexpr const char* NSWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";

class NSWorkspace : public NSObject {
public:
    static NSWorkspace* sharedWorkspace();

    NSNotificationCenter* notificationCenter() { return &notificationCenter_; }
    // Starts the application bundle at the path if it is not running; false when it could not.
    bool openFile(const NSString& fullPath);
    // One record per running application: "NSApplicationPath" (string), "NSApplicationProcessIdentifier" (number).
    NSArray<NSDictionary> launchedApplications();

    NSWorkspace();
    ~NSWorkspace() override;

private:
    class WakeRelay;
    NSNotificationCenter notificationCenter_;
    std::unique_ptr<WakeRelay> wakeRelay_;
};
