/*
 * Walks /proc once and turns the calling user's processes into bundle records. An entry must pass
 * pidOf, the owner check, the exe link and BundleLayout::holding in turn; failing one skips that
 * process and the scan goes on. When /proc cannot be opened the list is empty, just as when
 * nothing matches.
 */
#include "session/RunningBundles.h"

#include "session/BundleLayout.h"
#include "loop/PosixFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace platform::host {

namespace {

std::optional<pid_t> pidOf(std::string_view name)
{
    // At most nine digits, so up to 999999999, which fits a 32-bit pid_t: neither stol nor the
    // cast can overflow. Names such as "self" give nothing.
    if (name.empty() || name.size() > 9 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(name)));
}

// The kernel marks an executable that was deleted or replaced while running; it is still that program.
std::string withoutDeletedMark(std::string executable)
{
    constexpr std::string_view kMark = " (deleted)";
    struct stat info {};
    // The mark is cut only when stat fails on the full name, so an existing program really called
    // "x (deleted)" keeps its name.
    if (executable.size() > kMark.size() && executable.ends_with(kMark) && ::stat(executable.c_str(), &info) != 0)
        executable.resize(executable.size() - kMark.size());
    return executable;
}

}  // namespace

std::vector<backend::LaunchedApplication> runningBundles()
{
    std::vector<backend::LaunchedApplication> applications;
    const std::unique_ptr<DIR, int (*)(DIR*)> processes(::opendir("/proc"), ::closedir);
    if (!processes)
        return applications;
    const uid_t user = ::getuid();
    while (const dirent* each = ::readdir(processes.get())) {
        const auto pid = pidOf(each->d_name);
        if (!pid)
            continue;
        const std::string folder = std::string("/proc/") + each->d_name;
        struct stat owner {};
        if (::stat(folder.c_str(), &owner) != 0 || owner.st_uid != user)
            continue;
        const auto executable = readLink(folder + "/exe");
        if (!executable)
            continue;  // gone meanwhile, a kernel thread, or not ours to look at
        if (auto bundle = BundleLayout::holding(withoutDeletedMark(*executable)))
            applications.push_back({std::move(*bundle), *pid});
    }
    std::sort(applications.begin(), applications.end(),
              [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return applications;
}

}  // namespace platform::host
