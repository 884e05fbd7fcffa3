// Administrator rights, asked of the user through the system's own dialog, and one tool run with them.
#pragma once

#include <CoreServices/LaunchServices.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform::backend {

// A tool started with administrator rights. Its output ends when the tool has exited.
class PrivilegedToolRun {
public:
    virtual ~PrivilegedToolRun() = default;
    // Blocks until output, the tool's exit (returns 0) or `deadline` (returns 0 too).
    virtual std::size_t read(char* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline) = 0;
};

class PrivilegeService {
public:
    virtual ~PrivilegeService() = default;

    // A fresh authorization session, or a non-zero status.
    virtual OSStatus createSession() = 0;
    // Asks for `right` for the session, through the dialog when interaction is allowed.
    virtual OSStatus requestRight(const std::string& right, bool interactionAllowed) = 0;
    virtual OSStatus execute(const std::string& tool, const std::vector<std::string>& arguments,
                             std::unique_ptr<PrivilegedToolRun>& run) = 0;
    virtual void endSession(bool destroyRights) = 0;
};

}  // namespace platform::backend
