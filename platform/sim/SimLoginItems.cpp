/*
 * Keeps a simulated list of login items in the order they were added, pairing each generated id
 * with a path and a chosen outcome for resolving it. Callers take a snapshot of ids from entries()
 * and then pass single ids to resolve() or remove(), so an id can go stale in between.
 */
#include <sim/SimLoginItems.h>

#include <algorithm>

namespace platform::sim {

std::string SimLoginItems::add(const std::string& path, Resolves resolves)
{
    // Ids come from a counter, not from the position, so removing one entry leaves the ids of the
    // others valid.
    std::string id = "item-" + std::to_string(next_++);
    entries_.push_back({id, path, resolves});
    return id;
}

std::vector<std::string> SimLoginItems::paths() const
{
    std::vector<std::string> paths;
    for (const Entry& entry : entries_)
        paths.push_back(entry.path);
    return paths;
}

std::optional<std::vector<std::string>> SimLoginItems::entries()
{
    if (failSnapshots_)
        return std::nullopt;
    std::vector<std::string> ids;
    for (const Entry& entry : entries_)
        ids.push_back(entry.id);
    return ids;
}

backend::LoginItemResolution SimLoginItems::resolve(std::string_view entry)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& each) { return each.id == entry; });
    if (found == entries_.end() || found->resolves == Resolves::Fails)
        return {fnfErr, std::nullopt};
    // Success without a path: callers have to check the path as well as the status.
    if (found->resolves == Resolves::WithoutPath)
        return {noErr, std::nullopt};
    return {noErr, found->path};
}

OSStatus SimLoginItems::remove(std::string_view entry)
{
    // A forced status wins before the lookup, and the list stays as it was.
    if (removalStatus_ != noErr)
        return removalStatus_;
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& each) { return each.id == entry; });
    if (found == entries_.end())
        return fnfErr;
    entries_.erase(found);
    return noErr;
}

std::optional<std::string> SimLoginItems::insertLast(const std::string& path)
{
    if (failInserts_)
        return std::nullopt;
    return add(path);
}

}  // namespace platform::sim
