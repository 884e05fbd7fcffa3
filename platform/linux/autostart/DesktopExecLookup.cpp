#include "autostart/DesktopExecLookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::host {

namespace {

// Asking every folder for every name costs a call per folder; past this many names in one object's
// life, reading each folder's names once is cheaper. Not sooner: the names of a few thousand
// programs take more memory than a usual folder's handful of lookups is worth.
constexpr unsigned kLookupsBeforeListing = 32;

// A name's length and its first and last eight bytes, mixed: names in a folder of programs differ
// there, and this runs for each of its thousands. A collision costs only a comparison.
std::uint32_t hashOf(std::string_view name)
{
    std::uint64_t head = 0, tail = 0;
    std::memcpy(&head, name.data(), std::min<std::size_t>(name.size(), sizeof head));
    if (name.size() > sizeof tail)
        std::memcpy(&tail, name.data() + name.size() - sizeof tail, sizeof tail);
    const std::uint64_t mixed = head * 0x9E3779B97F4A7C15ull ^ (tail + name.size()) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::uint32_t>(mixed >> 32) ^ static_cast<std::uint32_t>(mixed);
}

bool isExecutableFile(int folder, const char* name)
{
    struct stat info {};
    return ::fstatat(folder, name, &info, 0) == 0 && S_ISREG(info.st_mode) && ::faccessat(folder, name, X_OK, 0) == 0;
}

}  // namespace

ExecSearchPath::ExecSearchPath(std::string value) : value_(std::move(value)) {}

void ExecSearchPath::splitFolders()
{
    split_ = true;
    std::string_view folders = value_;
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view{} : folders.substr(colon + 1);
        // An empty or relative folder would search wherever the program happens to run.
        if (!folder.empty() && folder.front() == '/')
            folders_.push_back({std::string(folder), -1, {}});
    }
}

ExecSearchPath::~ExecSearchPath()
{
    for (Folder& folder : folders_)
        if (folder.fd >= 0)
            ::close(folder.fd);
}

bool ExecSearchPath::Names::holds(const Slot& slot, std::uint32_t hash, std::string_view name) const
{
    return slot.hash == hash && text_.compare(slot.offset - 1, name.size(), name) == 0 &&
           text_[slot.offset - 1 + name.size()] == '\0';
}

void ExecSearchPath::Names::add(std::string_view name, std::uint32_t number)
{
    if ((count_ + 1) * 2 > slots_.size())
        grow();
    const std::uint32_t hash = hashOf(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        if (slots_[at].offset == 0) {
            slots_[at] = {static_cast<std::uint32_t>(text_.size() + 1), hash, number};
            text_.append(name).push_back('\0');
            ++count_;
            return;
        }
        if (holds(slots_[at], hash, name))
            return;
    }
}

const std::uint32_t* ExecSearchPath::Names::numberOf(std::string_view name) const
{
    if (slots_.empty())
        return nullptr;
    const std::uint32_t hash = hashOf(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask; slots_[at].offset != 0; at = (at + 1) & mask)
        if (holds(slots_[at], hash, name))
            return &slots_[at].number;
    return nullptr;
}

void ExecSearchPath::Names::grow()
{
    std::vector<Slot> old(slots_.empty() ? 1024 : slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.offset == 0)
            continue;
        std::size_t at = slot.hash & mask;
        while (slots_[at].offset != 0)
            at = (at + 1) & mask;
        slots_[at] = slot;
    }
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
    alignas(dirent64) char buffer[32 * 1024];
    std::vector<std::pair<dev_t, ino_t>> listed;
    for (Folder& folder : folders_) {
        folder.fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // /bin is /usr/bin on a merged system: a folder listed before holds whatever this one would
        // give, and gave it first.
        struct stat info {};
        if (folder.fd >= 0 && ::fstat(folder.fd, &info) == 0) {
            const std::pair<dev_t, ino_t> identity{info.st_dev, info.st_ino};
            folder.repeats = std::find(listed.begin(), listed.end(), identity) != listed.end();
            if (folder.repeats)
                continue;
            listed.push_back(identity);
        }
        for (ssize_t got = 1; folder.fd >= 0 && got != 0;) {
            got = ::getdents64(folder.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            // A folder that cannot be read to the end is asked directly, as before it was listed.
            if (got < 0) {
                ::close(folder.fd);
                folder.fd = -1;
                folder.names = {};
                break;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* each = reinterpret_cast<const dirent64*>(buffer + at);
                folder.names.add(each->d_name);
                at += each->d_reclen;
            }
        }
    }
}

std::optional<std::string> ExecSearchPath::find(std::string_view program)
{
    // An empty name, or one holding a NUL, is no program, and no name for the table either.
    if (program.empty() || program.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::uint32_t where = 0;
    if (const std::uint32_t* known = answered_.numberOf(program)) {
        where = *known;
    } else {
        where = lookUp(program);
        answered_.add(program, where);
    }
    if (where == kNowhere)
        return std::nullopt;
    if (where == kAsWritten)
        return std::string(program);
    return (folders_[where].path + "/").append(program);
}

std::uint32_t ExecSearchPath::lookUp(std::string_view name)
{
    const std::string program(name);  // for the calls, which take a C string
    if (program.find('/') != std::string::npos)
        return program.front() == '/' && isExecutableFile(AT_FDCWD, program.c_str()) ? kAsWritten : kNowhere;
    if (!split_)
        splitFolders();
    if (!listed_ && ++lookups_ > kLookupsBeforeListing)
        readFolders();
    for (std::uint32_t number = 0; number < folders_.size(); ++number) {
        const Folder& folder = folders_[number];
        if (listed_ && folder.repeats)
            continue;
        if (listed_) {
            // A folder that could not be read is asked directly, as before.
            if (folder.fd >= 0 ? !folder.names.contains(program) || !isExecutableFile(folder.fd, program.c_str())
                               : !isExecutableFile(AT_FDCWD, (folder.path + "/" + program).c_str()))
                continue;
        } else if (!isExecutableFile(AT_FDCWD, (folder.path + "/" + program).c_str())) {
            continue;
        }
        return number;
    }
    return kNowhere;
}

}  // namespace platform::host
