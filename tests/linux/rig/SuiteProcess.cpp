/*
 * Starts a program with fork and execve under a chosen identity and environment, and follows it by
 * its pid. running() and end() share a flag that says whether the child has been waited for, so no
 * signal goes to a pid the kernel may already have given to another process. What the program
 * holds open is read from its links in /proc.
 */
#include "SuiteProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace rig {

SuiteProcess::SuiteProcess(std::vector<std::string> argv, const Person& as,
                           const std::vector<std::string>& extraEnvironment, const std::string& logFile)
{
    std::vector<std::string> environment{"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + (as.root ? "/root" : as.home),
                                         "LANG=C.UTF-8"};
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    // The pointers borrow from strings that no longer move, and both arrays are complete before
    // the fork.
    std::vector<char*> envp;
    for (std::string& each : environment)
        envp.push_back(each.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (std::string& each : argv)
        args.push_back(each.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    // The child leaves only through execve or _exit, so it never runs the parent's destructors.
    // 126 means the setup failed, 127 that execve did.
    if (pid_ == 0) {
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0)
            ::_exit(126);
        ::setsid();
        // Groups first, the user id last: after setuid the process may no longer change its
        // groups.
        if (!as.root) {
            if (::setgroups(as.groups.size(), as.groups.data()) != 0 || ::setgid(as.gid) != 0 || ::setuid(as.uid) != 0)
                ::_exit(126);
            if (::chdir(as.home.c_str()) != 0)
                ::_exit(126);
        }
        // A blocked signal stays blocked across execve, and a blocked SIGTERM would make end() run
        // into its SIGKILL.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
}

SuiteProcess::~SuiteProcess() { end(); }

bool SuiteProcess::running()
{
    if (reaped_)
        return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_)
        reaped_ = true;
    return !reaped_;
}

bool SuiteProcess::end()
{
    if (!running())
        return true;
    ::kill(pid_, SIGTERM);
    // 300 looks 10 ms apart give the program about three seconds.
    for (int i = 0; i < 300 && running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!running())
        return true;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
    return false;
}

// Every path starts with the empty prefix, so this counts all descriptors whose link can be read.
int SuiteProcess::openDescriptors() const { return int(openUnder("").size()); }

std::vector<std::string> SuiteProcess::openUnder(const std::string& prefix) const
{
    std::vector<std::string> found;
    const std::string folder = "/proc/" + std::to_string(pid_) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[PATH_MAX];
        const ssize_t n = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n < 0)
            continue;
        // readlink writes no terminator; the size passed above leaves room for it.
        target[n] = 0;
        if (std::string(target).rfind(prefix, 0) == 0)
            found.emplace_back(target);
    }
    ::closedir(dir);
    return found;
}

}  // namespace rig
