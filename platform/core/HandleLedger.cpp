/*
 * Names each object by kind and serial, and holds the name until its release, so that leaks can be
 * listed.
 */
#include <platform/HandleLedger.h>

namespace platform {

std::string HandleLedger::obtained(std::string_view kind)
{
    const std::uint64_t serial = next_++;
    std::string name = std::string(kind) + "#" + std::to_string(serial);
    held_.emplace(serial, name);
    return name;
}

void HandleLedger::released(const std::string& name)
{
    // The serial follows the last '#': "CFNumber#12" erases entry 12. A name without one is
    // ignored.
    const auto hash = name.rfind('#');
    if (hash == std::string::npos)
        return;
    held_.erase(std::stoull(name.substr(hash + 1)));
}

std::vector<std::string> HandleLedger::outstanding() const
{
    std::vector<std::string> names;
    for (const auto& [serial, name] : held_)
        names.push_back(name);
    return names;
}

}  // namespace platform
