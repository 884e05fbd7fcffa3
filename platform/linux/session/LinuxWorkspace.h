// The desktop session around the programs: bundles started detached, the user's running bundles
// from /proc, files, and resumes from logind.
#pragma once

#include "loop/DescriptorWatcher.h"
#include "session/LogindWakeWatch.h"
#include <platform/backend/Workspace.h>

#include <memory>

namespace platform::host {

class LinuxWorkspace final : public backend::Workspace {
public:
    explicit LinuxWorkspace(DescriptorWatcher& watcher);
    ~LinuxWorkspace() override;

    // A bundle that is running already is not started a second time.
    bool openFile(const std::string& path) override;
    std::vector<backend::LaunchedApplication> launchedApplications() override;
    bool fileExists(const std::string& path) override;
    void watchWake(backend::WakeObserver* observer) override;
    // Subscribes to resumes now, before anyone observes them, for a program whose first pass over
    // the devices comes before its wake observer: a resume after that pass then reaches the observer.
    void listenForWakes();

    // The bus watch, once someone listens for wakes; for tests.
    const LogindWakeWatch* wakeWatch() const { return wake_.get(); }

private:
    DescriptorWatcher& watcher_;
    backend::WakeObserver* observer_ = nullptr;
    // Kept once made: stopping only silences it, since it may be the one telling right now.
    std::unique_ptr<LogindWakeWatch> wake_;
    // Long enough for any bus that answers at all; a bus that does not only delays the start.
    static constexpr std::chrono::milliseconds kSubscribeLimit{2000};
};

}  // namespace platform::host
