// An in-memory session login-item list.
#pragma once

#include <platform/backend/LoginItemStore.h>

#include <vector>

namespace platform::sim {

class SimLoginItems final : public backend::LoginItemStore {
public:
    enum class Resolves { Yes, Fails, WithoutPath };

    // Appends an entry for `path`; returns its identifier.
    std::string add(const std::string& path, Resolves resolves = Resolves::Yes);
    // Paths of the entries, in list order, resolvable or not.
    std::vector<std::string> paths() const;

    void setAvailable(bool available) { available_ = available; }
    void failSnapshots(bool fail) { failSnapshots_ = fail; }
    void failInserts(bool fail) { failInserts_ = fail; }
    void failRemovals(OSStatus status) { removalStatus_ = status; }

    bool available() override { return available_; }
    std::optional<std::vector<std::string>> entries() override;
    backend::LoginItemResolution resolve(std::string_view entry) override;
    OSStatus remove(std::string_view entry) override;
    std::optional<std::string> insertLast(const std::string& path) override;

private:
    struct Entry {
        std::string id;
        std::string path;
        Resolves resolves;
    };
    int next_ = 1;
    std::vector<Entry> entries_;
    bool available_ = true;
    bool failSnapshots_ = false;
    bool failInserts_ = false;
    OSStatus removalStatus_ = noErr;
};

}  // namespace platform::sim
