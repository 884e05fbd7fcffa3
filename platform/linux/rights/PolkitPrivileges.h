// Administrator rights through polkit, for one fixed tool run and nothing else.
//
// The right is asked for with CheckAuthorization on an action of our own (auth_admin_keep), so the
// session's polkit agent shows its dialog once; what the tool run stands for is then done by a helper
// that takes no arguments and has everything compiled in, which pkexec lets through on the kept
// authorization. Any other tool or argument list is refused: this is no door to running anything as
// root. A caller that is root already gets the right without a dialog and runs the helper itself.
#pragma once

#include <platform/backend/PrivilegeService.h>

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

struct sd_bus;

namespace platform::host {

struct PrivilegedTool {
    std::string path;                    // the one tool that may run with the right
    std::vector<std::string> arguments;  // its one argument list
    std::string polkitAction;            // the action that stands for running it
    std::string elevator;                // pkexec
    std::string helper;                  // does what `path` with `arguments` stands for, as root
};

class PolkitPrivileges final : public backend::PrivilegeService {
public:
    // `effectiveUser`: the caller's effective uid (root: no dialog, no pkexec, the helper itself).
    PolkitPrivileges(PrivilegedTool tool, uid_t effectiveUser);
    ~PolkitPrivileges() override;
    PolkitPrivileges(const PolkitPrivileges&) = delete;
    PolkitPrivileges& operator=(const PolkitPrivileges&) = delete;

    OSStatus createSession() override;
    OSStatus requestRight(const std::string& right, bool interactionAllowed) override;
    OSStatus execute(const std::string& tool, const std::vector<std::string>& arguments,
                     std::unique_ptr<backend::PrivilegedToolRun>& run) override;
    void endSession(bool destroyRights) override;

    // A run whose tool had not ended when it was dropped leaves its pid here, to be reaped later.
    void adoptUnfinished(pid_t pid);

private:
    OSStatus checkAuthorization(bool interactionAllowed);
    void reapFinished();

    PrivilegedTool tool_;
    uid_t effectiveUser_;
    sd_bus* bus_ = nullptr;
    bool sessionOpen_ = false;
    std::vector<pid_t> unfinished_;
};

}  // namespace platform::host
