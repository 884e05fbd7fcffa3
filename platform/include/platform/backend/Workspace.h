// The desktop session around the programs: bundles, running applications, files and wake.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::backend {

struct LaunchedApplication {
    std::string path;  // the bundle path; empty when not known
    pid_t pid = 0;
};

class WakeObserver {
public:
    virtual void systemDidWake() = 0;

protected:
    ~WakeObserver() = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;

    // Starts the bundle's program detached from the caller; false when it could not be started.
    virtual bool openFile(const std::string& path) = 0;
    // The current user's running programs that live in a bundle, one record per process.
    virtual std::vector<LaunchedApplication> launchedApplications() = 0;
    // Something exists at the path (links followed).
    virtual bool fileExists(const std::string& path) = 0;
    // From now on, systemDidWake() runs on the main loop after every resume; null stops it.
    virtual void watchWake(WakeObserver* observer) = 0;
};

}  // namespace platform::backend
