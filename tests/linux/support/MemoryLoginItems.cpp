/*
 * Removes and appends entries in the in-memory list; removal drops only the first equal path and
 * answers fnfErr when none matches.
 */
#include "MemoryLoginItems.h"

#include <algorithm>

namespace emulation {

OSStatus MemoryLoginItems::remove(std::string_view entry)
{
    const auto found = std::find(paths_.begin(), paths_.end(), entry);
    if (found == paths_.end())
        return fnfErr;
    paths_.erase(found);
    return noErr;
}

std::optional<std::string> MemoryLoginItems::insertLast(const std::string& path)
{
    paths_.push_back(path);
    return path;
}

}  // namespace emulation
