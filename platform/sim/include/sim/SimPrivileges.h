// The simulated administrator dialog and the tool run with its rights. The tool's effect lands after
// its scripted duration on the world's clock, which moves only while something waits.
#pragma once

#include <platform/backend/PrivilegeService.h>

#include <functional>
#include <optional>

namespace platform::sim {

class SimClock {
public:
    std::chrono::seconds now() const { return now_; }
    void advance(std::chrono::seconds by);
    // Runs `action` once the clock reaches `at`.
    void at(std::chrono::seconds when, std::function<void()> action);

private:
    struct Due {
        std::chrono::seconds when;
        std::function<void()> action;
    };
    std::chrono::seconds now_{0};
    std::vector<Due> due_;
};

struct ToolRecord {
    std::string tool;
    std::vector<std::string> arguments;
};

class SimPrivileges final : public backend::PrivilegeService {
public:
    enum class Dialog { Granted, Cancelled, Refused };

    explicit SimPrivileges(SimClock& clock) : clock_(clock) {}

    void failSessions(OSStatus status) { createStatus_ = status; }
    void answerDialog(Dialog answer) { answer_ = answer; }
    void failExecution(OSStatus status) { executeStatus_ = status; }
    // What the tool does and when: `effect` runs `duration` after the start; nullopt: never ends.
    void scriptTool(std::optional<std::chrono::seconds> duration, std::function<void()> effect);

    int dialogsShown() const { return dialogs_; }
    const std::vector<ToolRecord>& toolsRun() const { return runs_; }
    bool sessionOpen() const { return open_; }
    int sessionsEnded() const { return ended_; }
    bool lastEndDestroyedRights() const { return destroyed_; }

    OSStatus createSession() override;
    OSStatus requestRight(const std::string& right, bool interactionAllowed) override;
    OSStatus execute(const std::string& tool, const std::vector<std::string>& arguments,
                     std::unique_ptr<backend::PrivilegedToolRun>& run) override;
    void endSession(bool destroyRights) override;

private:
    SimClock& clock_;
    OSStatus createStatus_ = 0;
    Dialog answer_ = Dialog::Granted;
    OSStatus executeStatus_ = 0;
    std::optional<std::chrono::seconds> duration_{std::chrono::seconds(0)};
    std::function<void()> effect_;
    int dialogs_ = 0;
    std::vector<ToolRecord> runs_;
    bool open_ = false;
    int ended_ = 0;
    bool destroyed_ = false;
};

}  // namespace platform::sim
