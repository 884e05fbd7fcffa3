// A session login-item list held in memory: every entry resolves to its own path.
#pragma once

#include <platform/backend/LoginItemStore.h>

namespace emulation {

class MemoryLoginItems final : public platform::backend::LoginItemStore {
public:
    void add(const std::string& path) { paths_.push_back(path); }

    bool available() override { return true; }
    std::optional<std::vector<std::string>> entries() override { return paths_; }
    platform::backend::LoginItemResolution resolve(std::string_view entry) override
    {
        return {noErr, std::string(entry)};
    }
    OSStatus remove(std::string_view entry) override;
    std::optional<std::string> insertLast(const std::string& path) override;

private:
    std::vector<std::string> paths_;
};

}  // namespace emulation
