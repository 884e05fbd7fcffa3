// The desktop services a USB test has no use for: no programs, no wake, no windows, no rights.
#pragma once

#include <platform/backend/PrivilegeService.h>
#include <platform/backend/UserInterface.h>
#include <platform/backend/Workspace.h>

namespace emulation {

// Each question gets an empty or false answer, so a caller sees no files and no launched programs,
// whatever the real machine holds.
class NoWorkspace final : public platform::backend::Workspace {
public:
    bool openFile(const std::string&) override { return false; }
    std::vector<platform::backend::LaunchedApplication> launchedApplications() override { return {}; }
    bool fileExists(const std::string&) override { return false; }
    // The observer is not stored, so no wake notice reaches it from here.
    void watchWake(platform::backend::WakeObserver*) override {}
};

// The USB tests open no window and show no alert.
class NoUserInterface final : public platform::backend::UserInterface {
public:
    // The events object is not kept either, so nothing can call back into it later.
    std::unique_ptr<platform::backend::Window> createWindow(const platform::backend::WindowSpec&,
                                                            platform::backend::WindowEvents&) override
    {
        return nullptr;
    }
    std::unique_ptr<platform::backend::Matrix> createMatrix(platform::backend::Window&,
                                                            const platform::backend::MatrixSpec&,
                                                            platform::backend::MatrixEvents&) override
    {
        return nullptr;
    }
    // Returns at once, so an alert cannot hold up a test.
    int runAlert(const platform::backend::AlertSpec&) override { return 0; }
};

// Refuses each step with its own nonzero status, so none of them reads as noErr.
class NoPrivileges final : public platform::backend::PrivilegeService {
public:
    OSStatus createSession() override { return -60008; }
    OSStatus requestRight(const std::string&, bool) override { return -60005; }
    // The tool-run pointer is left as it was; a caller has to go by the status.
    OSStatus execute(const std::string&, const std::vector<std::string>&,
                     std::unique_ptr<platform::backend::PrivilegedToolRun>&) override
    {
        return -60031;
    }
    void endSession(bool) override {}
};

}  // namespace emulation
