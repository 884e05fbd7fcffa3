#include <host/DesktopExecLookup.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::host {

namespace {

// Asking every folder for every name costs a call per folder; past this many names in one object's
// life, reading each folder's names once is cheaper. Not sooner: the names of a few thousand
// programs take more memory than a usual folder's handful of lookups is worth.
constexpr unsigned kLookupsBeforeListing = 32;

bool isExecutableFile(int folder, const char* name)
{
    struct stat info {};
    return ::fstatat(folder, name, &info, 0) == 0 && S_ISREG(info.st_mode) && ::faccessat(folder, name, X_OK, 0) == 0;
}

}  // namespace

ExecSearchPath::ExecSearchPath(std::string value) : value_(std::move(value))
{
    std::string_view folders = value_;
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view{} : folders.substr(colon + 1);
        // An empty or relative folder would search wherever the program happens to run.
        if (!folder.empty() && folder.front() == '/')
            folders_.push_back({std::string(folder), nullptr, {}});
    }
}

ExecSearchPath::~ExecSearchPath()
{
    for (Folder& folder : folders_)
        if (folder.listing)
            ::closedir(folder.listing);
}

std::string_view ExecSearchPath::valueFor(const char* path)
{
    return path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::string ExecSearchPath::currentValue()
{
    return std::string(valueFor(std::getenv("PATH")));
}

void ExecSearchPath::readFolders()
{
    listed_ = true;
    for (Folder& folder : folders_) {
        folder.listing = ::opendir(folder.path.c_str());
        if (!folder.listing)
            continue;
        while (const dirent* each = ::readdir(folder.listing))
            folder.names.emplace(each->d_name);
    }
}

std::optional<std::string> ExecSearchPath::find(const std::string& program)
{
    if (program.empty())
        return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (program.front() == '/' && isExecutableFile(AT_FDCWD, program.c_str()))
            return program;
        return std::nullopt;
    }
    if (!listed_ && ++lookups_ > kLookupsBeforeListing)
        readFolders();
    for (const Folder& folder : folders_) {
        if (listed_) {
            // A folder that could not be read is asked directly, as before.
            if (folder.listing ? !folder.names.contains(program) || !isExecutableFile(::dirfd(folder.listing), program.c_str())
                               : !isExecutableFile(AT_FDCWD, (folder.path + "/" + program).c_str()))
                continue;
        } else if (!isExecutableFile(AT_FDCWD, (folder.path + "/" + program).c_str())) {
            continue;
        }
        return folder.path + "/" + program;
    }
    return std::nullopt;
}

}  // namespace platform::host
