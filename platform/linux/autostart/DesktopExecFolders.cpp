// The search path's folders, split from its value and listed: once a query at most, so compiled for
// size with the rest of the agent, apart from the lookups of DesktopExecLookup.cpp that every entry
// makes.
#include "autostart/DesktopExecLookup.h"

#include "autostart/DirectoryEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace platform::host {

namespace {

std::int64_t nanosecondsOf(const timespec& at)
{
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

// Whether a change to the folder after `taken` must show in its times. A file's times come from a
// clock that moves in ticks, and some file systems keep only whole seconds (FAT two): a change in
// the same tick or second as the folder's last one may leave its times as they were.
bool isSettled(const struct stat& info, const timespec& taken)
{
    timespec tick{};
    ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
    const std::int64_t newest = std::max(nanosecondsOf(info.st_mtim), nanosecondsOf(info.st_ctim));
    return newest + 2'000'000'000 + 2 * nanosecondsOf(tick) <= nanosecondsOf(taken);
}

}  // namespace

// A listing holds while the folder is the same one, unchanged since, and was settled when listed.
bool ExecSearchPath::stillDescribes(const ExecFolderListings::Listing& listing, const struct stat& info)
{
    return listing.settled && listing.device == info.st_dev && listing.inode == info.st_ino &&
           nanosecondsOf(listing.modified) == nanosecondsOf(info.st_mtim) &&
           nanosecondsOf(listing.changed) == nanosecondsOf(info.st_ctim);
}

// The names in the open folder `fd`, whose fstat is `info`; false when it cannot be read to the end.
bool ExecSearchPath::readListing(int fd, const struct stat& info, ExecFolderListings::Listing& listing)
{
    // The moment of listing is taken before the names are read: a change while they are read is
    // newer than it.
    timespec taken{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &taken);
    const bool whole = forEachDirectoryEntry(fd, [&](std::string_view name) {
        if (name != "." && name != "..")
            listing.names.add(name);
    });
    if (!whole)
        return false;
    listing.names.fit();
    listing.device = info.st_dev;
    listing.inode = info.st_ino;
    listing.modified = info.st_mtim;
    listing.changed = info.st_ctim;
    listing.settled = isSettled(info, taken);
    return true;
}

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
            folders_.push_back({std::string(folder)});
    }
}

void ExecFolderListings::forget()
{
    value_ = {};
    listings_ = {};
}

std::size_t ExecFolderListings::bytes() const
{
    std::size_t total = value_.capacity() + listings_.capacity() * sizeof(Listing);
    for (const Listing& listing : listings_)
        total += listing.path.capacity() + listing.names.bytes();
    return total;
}

void ExecSearchPath::listFolders()
{
    listed_ = true;
    // Listings for another search path are not worth their memory: the agent's PATH seldom changes.
    std::vector<ExecFolderListings::Listing> before;
    if (kept_.value_ == value_)
        before = std::move(kept_.listings_);
    kept_.listings_.clear();
    kept_.value_ = value_;
    std::vector<std::pair<dev_t, ino_t>> seen;
    std::vector<std::size_t> listingOf(folders_.size(), SIZE_MAX);
    for (std::size_t number = 0; number < folders_.size(); ++number) {
        Folder& folder = folders_[number];
        folder.fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info {};
        // A folder that cannot be opened, looked at or read is asked directly, as before it was listed.
        if (folder.fd >= 0 && ::fstat(folder.fd, &info) != 0) {
            ::close(folder.fd);
            folder.fd = -1;
        }
        if (folder.fd < 0)
            continue;
        // /bin is /usr/bin on a merged system: a folder listed before holds whatever this one would
        // give, and gave it first.
        const std::pair<dev_t, ino_t> identity{info.st_dev, info.st_ino};
        folder.repeats = std::find(seen.begin(), seen.end(), identity) != seen.end();
        if (folder.repeats)
            continue;
        seen.push_back(identity);
        const auto kept = std::find_if(before.begin(), before.end(), [&](const auto& listing) {
            return listing.path == folder.path && stillDescribes(listing, info);
        });
        ExecFolderListings::Listing listing;
        if (kept != before.end()) {
            listing = std::move(*kept);
        } else if (!readListing(folder.fd, info, listing)) {
            ::close(folder.fd);
            folder.fd = -1;
            continue;
        } else {
            listing.path = folder.path;
            ++kept_.readings_;
        }
        listingOf[number] = kept_.listings_.size();
        kept_.listings_.push_back(std::move(listing));
    }
    for (std::size_t number = 0; number < folders_.size(); ++number)
        if (listingOf[number] != SIZE_MAX)
            folders_[number].names = &kept_.listings_[listingOf[number]].names;
}

}  // namespace platform::host
