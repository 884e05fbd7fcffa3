// A process whose bundle is wherever the test says; it signals and sleeps nothing.
#pragma once

#include <platform/backend/ProcessServices.h>

#include <string>

namespace emulation {

class FixedProcess final : public platform::backend::ProcessServices {
public:
    explicit FixedProcess(std::string bundle) : bundle_(std::move(bundle)) {}
    std::string mainBundlePath() override { return bundle_; }
    int kill(pid_t, int) override { return -1; }
    unsigned int sleep(unsigned int) override { return 0; }

private:
    std::string bundle_;
};

}  // namespace emulation
