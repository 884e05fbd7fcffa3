// One of the suite's real programs started in the guest, as the ordinary user or as root, and ended
// again by whoever started it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace rig {

struct Person {
    bool root = false;
    uid_t uid = 4242;
    gid_t gid = 4242;
    std::vector<gid_t> groups;  // e.g. audio
    std::string home = "/home/rig";
};

class SuiteProcess {
public:
    SuiteProcess(std::vector<std::string> argv, const Person& as, const std::vector<std::string>& extraEnvironment,
                 const std::string& logFile);
    ~SuiteProcess();
    SuiteProcess(const SuiteProcess&) = delete;
    SuiteProcess& operator=(const SuiteProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // SIGTERM, then SIGKILL after a grace period; true when it ended on the SIGTERM (or by itself).
    bool end();
    int openDescriptors() const;
    // Paths the process holds open that lie under the prefix (e.g. /dev/bus/usb).
    std::vector<std::string> openUnder(const std::string& prefix) const;

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

}  // namespace rig
