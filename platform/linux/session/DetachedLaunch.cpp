#include "session/DetachedLaunch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform::host {

namespace {

// Everything from here on runs between fork and exec, where only async-signal-safe calls are allowed
// (the window applications have threads).
[[noreturn]] void failChild(int report)
{
    const int error = errno;
    [[maybe_unused]] const ssize_t wrote = ::write(report, &error, sizeof error);
    ::_exit(127);
}

void markEveryDescriptorCloseOnExec(int highest)
{
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    for (int fd = 3; fd < highest; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void becomeProgram(const char* executable, char* const argv[], int report, int highest)
{
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaults, nullptr);

    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0)
        failChild(report);
    for (int fd = 0; fd < 3; ++fd)
        if (::dup2(null, fd) < 0)
            failChild(report);
    if (null > 2)
        ::close(null);
    if (::chdir("/") != 0)
        failChild(report);
    // The report pipe is close-on-exec already; so becomes everything else we inherited.
    markEveryDescriptorCloseOnExec(highest);
    ::execve(executable, argv, environ);
    failChild(report);
}

}  // namespace

bool launchDetached(const std::string& executable)
{
    char* const argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    rlimit files{};
    const int highest =
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur) : 65536;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;

    // Two forks: the middle one starts a session and leaves at once, so the program is nobody's child
    // here and the caller never has to reap it.
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (middle == 0) {
        ::close(report[0]);
        if (::setsid() < 0)
            failChild(report[1]);
        const pid_t program = ::fork();
        if (program < 0)
            failChild(report[1]);
        if (program > 0)
            ::_exit(0);
        becomeProgram(executable.c_str(), argv, report[1], highest);
    }
    ::close(report[1]);

    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe ends when the program has been executed (close-on-exec) or with its errno.
    int childError = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform::host
