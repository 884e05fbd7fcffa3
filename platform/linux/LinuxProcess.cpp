/*
 * Finds the program's folder through /proc/self/exe, giving an empty path if the link cannot be
 * read, and hands signals and sleep to the system, returning its results unchanged.
 */
#include <host/LinuxProcess.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>

namespace platform::host {

// The bundle is the folder holding the executable.
std::string LinuxProcess::mainBundlePath()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : executable.parent_path().string();
}

int LinuxProcess::kill(pid_t pid, int signal)
{
    return ::kill(pid, signal);
}

unsigned int LinuxProcess::sleep(unsigned int seconds)
{
    return ::sleep(seconds);
}

}  // namespace platform::host
