// Every handle the platform hands out is counted here until it is released.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class HandleLedger {
public:
    // Returns the handle's printable name, e.g. "CFDictionary#12".
    // A view, so that a ledger that keeps nothing builds no string for it.
    std::string obtained(std::string_view kind);
    void released(const std::string& name);

    // Names of what is still held, in the order it was obtained.
    std::vector<std::string> outstanding() const;

private:
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::string> held_;
};

}  // namespace platform
