// A started tool and the read end of its standard output.
#pragma once

#include <platform/backend/PrivilegeService.h>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace platform::host {

class PrivilegedToolProcess final : public backend::PrivilegedToolRun {
public:
    using Unfinished = std::function<void(pid_t)>;

    // Starts `argv[0]` without a shell, standard input from /dev/null. False when it could not start.
    static bool start(const std::vector<std::string>& argv, Unfinished unfinished,
                      std::unique_ptr<backend::PrivilegedToolRun>& run);

    PrivilegedToolProcess(pid_t pid, int output, Unfinished unfinished);
    ~PrivilegedToolProcess() override;
    PrivilegedToolProcess(const PrivilegedToolProcess&) = delete;
    PrivilegedToolProcess& operator=(const PrivilegedToolProcess&) = delete;

    std::size_t read(char* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline) override;

private:
    pid_t pid_;
    int output_;
    Unfinished unfinished_;
};

}  // namespace platform::host
