#include "autostart/DesktopExecLookup.h"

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
// life, reading each folder's names once is cheaper (and once kept, a stat of each folder is). Not
// sooner: the names of a few thousand programs take more memory than a usual folder's handful of
// lookups is worth.
constexpr unsigned kLookupsBeforeListing = 32;

bool isExecutableFile(int folder, const char* name)
{
    struct stat info {};
    return ::fstatat(folder, name, &info, 0) == 0 && S_ISREG(info.st_mode) && ::faccessat(folder, name, X_OK, 0) == 0;
}

// A name as the calls take it, ended by a NUL, with no allocation for the usual length: a walk looks
// up an absolute program for many of its entries.
class NulEnded {
public:
    explicit NulEnded(std::string_view name)
    {
        if (name.size() < sizeof inPlace_) {
            std::memcpy(inPlace_, name.data(), name.size());
            inPlace_[name.size()] = '\0';
        } else {
            longer_.assign(name);
        }
    }
    const char* get() const { return longer_.empty() ? inPlace_ : longer_.c_str(); }

private:
    char inPlace_[256];
    std::string longer_;
};

}  // namespace

ExecSearchPath::ExecSearchPath(std::string value, ExecFolderListings* kept)
    : value_(std::move(value)), kept_(kept ? *kept : own_)
{
}

// Once a query: compiled for size, as are a table's fitting and growing, once or a few times a listing.
[[gnu::cold]] ExecSearchPath::~ExecSearchPath()
{
    // A query of a handful of names would not have listed the folders: nor does it keep them.
    if (bareLookups_ <= kLookupsBeforeListing)
        kept_.forget();
    for (Folder& folder : folders_)
        if (folder.fd >= 0)
            ::close(folder.fd);
}

// A name's length and its first and last eight bytes, mixed: names in a folder of programs differ
// there, and this runs for each of its thousands. A collision costs only a comparison.
std::uint32_t ProgramNames::hashOf(std::string_view name)
{
    std::uint64_t head = 0, tail = 0;
    std::memcpy(&head, name.data(), std::min<std::size_t>(name.size(), sizeof head));
    if (name.size() > sizeof tail)
        std::memcpy(&tail, name.data() + name.size() - sizeof tail, sizeof tail);
    const std::uint64_t mixed = head * 0x9E3779B97F4A7C15ull ^ (tail + name.size()) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::uint32_t>(mixed >> 32) ^ static_cast<std::uint32_t>(mixed);
}

bool ProgramNames::holds(const Slot& slot, std::uint32_t hash, std::string_view name) const
{
    return slot.hash == hash && text_.compare(slot.offset - 1, name.size(), name) == 0 &&
           text_[slot.offset - 1 + name.size()] == '\0';
}

void ProgramNames::add(std::string_view name, std::uint32_t number, std::uint32_t hash)
{
    if ((count_ + 1) * 2 > slots_.size())
        rehash(slots_.empty() ? 1024 : slots_.size() * 2);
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

const std::uint32_t* ProgramNames::numberOf(std::string_view name, std::uint32_t hash) const
{
    if (slots_.empty())
        return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask; slots_[at].offset != 0; at = (at + 1) & mask)
        if (holds(slots_[at], hash, name))
            return &slots_[at].number;
    return nullptr;
}

[[gnu::cold]] void ProgramNames::fit()
{
    // Up to three quarters full: a miss looks at a few more slots, and a kept /usr/bin takes half
    // the memory.
    std::size_t size = 8;
    while (size * 3 < (count_ + 1) * 4)
        size *= 2;
    if (size < slots_.size())
        rehash(size);
    text_.shrink_to_fit();
}

[[gnu::cold]] void ProgramNames::rehash(std::size_t size)
{
    std::vector<Slot> old(size);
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

std::optional<std::string> ExecSearchPath::find(std::string_view program)
{
    // An empty name, or one holding a NUL, is no program, and no name for the table either.
    if (program.empty() || program.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::uint32_t hash = ProgramNames::hashOf(program);
    std::uint32_t where = 0;
    if (const std::uint32_t* known = answered_.numberOf(program, hash)) {
        where = *known;
    } else {
        where = lookUp(program, hash);
        answered_.add(program, where, hash);
    }
    if (where == kNowhere)
        return std::nullopt;
    if (where == kAsWritten)
        return std::string(program);
    return (folders_[where].path + "/").append(program);
}

std::uint32_t ExecSearchPath::lookUp(std::string_view name, std::uint32_t hash)
{
    const NulEnded program(name);
    if (name.find('/') != std::string_view::npos)
        return name.front() == '/' && isExecutableFile(AT_FDCWD, program.get()) ? kAsWritten : kNowhere;
    if (!split_)
        splitFolders();
    // Listings kept from an earlier query are checked and used from the first name on: they cost
    // a stat of each folder, not a listing.
    ++bareLookups_;
    if (!listed_ && (bareLookups_ > kLookupsBeforeListing || (kept_.value_ == value_ && !kept_.listings_.empty())))
        listFolders();
    for (std::uint32_t number = 0; number < folders_.size(); ++number) {
        const Folder& folder = folders_[number];
        if (listed_ && folder.repeats)
            continue;
        // A name the listing holds may have gone or lost its mode since: it is asked all the same.
        if (folder.names ? !folder.names->contains(name, hash) || !isExecutableFile(folder.fd, program.get())
                         : !isExecutableFile(AT_FDCWD, (folder.path + "/").append(name).c_str()))
            continue;
        return number;
    }
    return kNowhere;
}

}  // namespace platform::host
