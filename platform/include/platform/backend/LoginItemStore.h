// The session's persistent login-item list, behind the shared file list calls.
#pragma once

#include <CoreServices/LaunchServices.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::backend {

struct LoginItemResolution {
    OSStatus status = noErr;
    std::optional<std::string> path;  // a resolved item may still have no file-system path
};

class LoginItemStore {
public:
    virtual ~LoginItemStore() = default;

    virtual bool available() = 0;
    // Opaque entry identifiers in list order, or nothing when the list cannot be read.
    virtual std::optional<std::vector<std::string>> entries() = 0;
    virtual LoginItemResolution resolve(const std::string& entry) = 0;
    virtual OSStatus remove(const std::string& entry) = 0;
    // The new entry's identifier, or nothing when it could not be added.
    virtual std::optional<std::string> insertLast(const std::string& path) = 0;
};

}  // namespace platform::backend
