/*
 * Stands in for the file system and the desktop with a set of paths and a list of launched
 * programs, where opening a known file launches it under a new pid.
 */
#include <sim/SimWorkspace.h>

#include <algorithm>

namespace platform::sim {

pid_t SimWorkspace::launch(const std::string& path)
{
    const pid_t pid = nextPid_++;
    running_.push_back({path, pid});
    return pid;
}

void SimWorkspace::addFile(const std::string& path)
{
    files_.insert(path);
}

void SimWorkspace::removeTree(const std::string& path)
{
    std::erase_if(files_, [&](const std::string& file) {
        // The slash check keeps neighbours with the same beginning: removing "/a/b" drops "/a/b/c"
        // but not "/a/bc".
        return file == path || (file.size() > path.size() && file.compare(0, path.size(), path) == 0 &&
                                file[path.size()] == '/');
    });
}

void SimWorkspace::wake()
{
    if (wakeObserver_)
        wakeObserver_->systemDidWake();
}

bool SimWorkspace::openFile(const std::string& path)
{
    // Recorded first, so failed attempts are listed too.
    opened_.push_back(path);
    if (failOpening_ || !fileExists(path))
        return false;
    launch(path);
    return true;
}

std::vector<backend::LaunchedApplication> SimWorkspace::launchedApplications()
{
    return running_;
}

bool SimWorkspace::fileExists(const std::string& path)
{
    return files_.count(path) > 0;
}

}  // namespace platform::sim
