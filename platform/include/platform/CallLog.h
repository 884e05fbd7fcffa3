// An ordered record of platform calls, for tests that assert what happened and in which order.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct PlatformCall {
    std::string name;     // the call, e.g. "IOObjectRelease"
    std::string subject;  // the handle it acted on or produced, e.g. "service#7"
    std::string detail;   // arguments and outcome worth asserting on
};

class CallLog {
public:
    void record(PlatformCall call) { calls_.push_back(std::move(call)); }
    const std::vector<PlatformCall>& calls() const { return calls_; }
    void clear() { calls_.clear(); }

private:
    std::vector<PlatformCall> calls_;
};

}  // namespace platform
