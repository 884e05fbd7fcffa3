// The session's persistent login-item list, behind the shared file list calls.
#pragma once

#include <CoreServices/LaunchServices.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::backend {

struct LoginItemResolution {
    OSStatus status = noErr;
    std::optional<std::string> path;  // a resolved item may still have no file-system path
};

// A listing's entry identifiers as views into one buffer that they share, so that a snapshot of a
// big list costs no string for each entry.
struct LoginItemNames {
    std::shared_ptr<const std::string> text;
    std::vector<std::string_view> names;  // into *text, in list order
};

class LoginItemStore {
public:
    virtual ~LoginItemStore() = default;

    virtual bool available() = 0;
    // Opaque entry identifiers in list order, or nothing when the list cannot be read.
    virtual std::optional<std::vector<std::string>> entries() = 0;
    // The same as views; unless a store has them at hand, a copy of entries().
    virtual std::optional<LoginItemNames> listing()
    {
        auto each = entries();
        if (!each)
            return std::nullopt;
        // Not make_shared, whose control block the agent, built without RTTI, cannot link.
        auto text = std::shared_ptr<std::string>(new std::string);
        for (const std::string& entry : *each)
            text->append(entry);
        LoginItemNames listed{text, {}};
        std::size_t at = 0;
        for (const std::string& entry : *each) {
            listed.names.push_back(std::string_view(*text).substr(at, entry.size()));
            at += entry.size();
        }
        return listed;
    }
    virtual LoginItemResolution resolve(std::string_view entry) = 0;
    virtual OSStatus remove(std::string_view entry) = 0;
    // The new entry's identifier, or nothing when it could not be added.
    virtual std::optional<std::string> insertLast(const std::string& path) = 0;
};

}  // namespace platform::backend
