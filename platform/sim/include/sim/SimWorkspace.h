// The simulated session: running programs, files and folders, opened bundles, wake events, and a
// clock that only moves when something in the world waits.
#pragma once

#include <platform/backend/Workspace.h>

#include <map>
#include <set>
#include <vector>

namespace platform::sim {

class SimWorkspace final : public backend::Workspace {
public:
    // A running program; returns its pid.
    pid_t launch(const std::string& path);
    void addFile(const std::string& path);
    // Removes the path and everything below it.
    void removeTree(const std::string& path);
    // Posts a wake to the observer, as the session would after a resume.
    void wake();
    void failOpening(bool fail) { failOpening_ = fail; }

    const std::vector<std::string>& openedBundles() const { return opened_; }
    bool watchingWake() const { return wakeObserver_ != nullptr; }

    bool openFile(const std::string& path) override;
    std::vector<backend::LaunchedApplication> launchedApplications() override;
    bool fileExists(const std::string& path) override;
    void watchWake(backend::WakeObserver* observer) override { wakeObserver_ = observer; }

private:
    pid_t nextPid_ = 1000;
    std::vector<backend::LaunchedApplication> running_;
    std::set<std::string> files_;
    std::vector<std::string> opened_;
    backend::WakeObserver* wakeObserver_ = nullptr;
    bool failOpening_ = false;
};

}  // namespace platform::sim
