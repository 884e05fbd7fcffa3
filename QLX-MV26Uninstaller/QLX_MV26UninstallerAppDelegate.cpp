#include "QLX_MV26UninstallerAppDelegate.h"

#include "InstallPaths.h"
#include "LoginItemRegistry.h"
#include "awaitTool.h"

#include <Security/Authorization.h>
#include <posix/posix.h>

#include <csignal>
#include <string>

namespace {

constexpr const char* kAlertTitle = "VELQOR QLX-MV26 Utility Uninstaller";
constexpr const char* kSucceeded = "アンインストールが完了しました";
constexpr const char* kFailed = "アンインストールに失敗しました。";

}  // namespace

void QLX_MV26UninstallerAppDelegate::applicationDidFinishLaunching(NSNotification*)
{
    const NSString installDir = NSString::stringWithUTF8String(INSTALLDIR);
    const NSString utilityApp = NSString::stringWithUTF8String(UTILITYAPP);
    const NSString startupApp = NSString::stringWithUTF8String(STARTUPAPP);

    // Whole paths here: a copy of the utility elsewhere is the user's and is left running.
    const NSArray<NSDictionary> apps = NSWorkspace::sharedWorkspace()->launchedApplications();
    NSEnumerator<NSDictionary> enumerator = apps.objectEnumerator();
    while (const NSDictionary* app = enumerator.nextObject()) {
        const NSString* path = app->objectForKey<NSString>("NSApplicationPath");
        const NSNumber* pid = app->objectForKey<NSNumber>("NSApplicationProcessIdentifier");
        if (!path || !pid)
            continue;
        if (path->isEqualToString(utilityApp))
            posix::kill(pid->intValue(), SIGTERM);
        if (path->isEqualToString(startupApp))
            posix::kill(pid->intValue(), SIGTERM);
    }

    removeLoginItem(CFSTR(QLX_MV26_STARTUPAPP));

    AuthorizationRef authorizationRef = nullptr;
    if (AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &authorizationRef) != errAuthorizationSuccess) {
        NSApp->terminate(this);
        return;
    }

    AuthorizationItem myItems{kAuthorizationRightExecute, 0, nullptr, 0};
    AuthorizationRights myRights{1, &myItems};
    const AuthorizationFlags myFlags = kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights;
    // A cancelled or refused dialog is the user's answer; it needs no alert of its own.
    if (AuthorizationCopyRights(authorizationRef, &myRights, nullptr, myFlags, nullptr) == errAuthorizationSuccess) {
        NSFileManager* fileManager = NSFileManager::defaultManager();
        if (fileManager->fileExistsAtPath(installDir)) {
            std::string rfOption = "-rf";
            std::string target = INSTALLDIR;
            char* const args[] = {rfOption.data(), target.data(), nullptr};
            FILE* communicationsPipe = nullptr;
            AuthorizationExecuteWithPrivileges(authorizationRef, "/bin/rm", kAuthorizationFlagDefaults, args,
                                               &communicationsPipe);
            // A large folder takes rm longer than the settle time; judging before it exits would
            // report a removal that goes on to succeed as a failure.
            awaitTool(communicationsPipe);
        }
        posix::sleep(1);
        NSRunAlertPanel(kAlertTitle, fileManager->fileExistsAtPath(installDir) ? kFailed : kSucceeded, "OK", nullptr,
                        nullptr);
    }
    AuthorizationFree(authorizationRef, kAuthorizationFlagDestroyRights);

    NSApp->terminate(this);
}
