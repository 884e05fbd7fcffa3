// The login items of a program that only reads them: the agent looks its own entry up and never
// adds or removes one, and links this in place of XdgAutostartLoginItemChanges.cpp.
#include "autostart/XdgAutostartLoginItems.h"

namespace platform::host {

namespace {

constexpr OSStatus kWritePermissionError = -61;  // wrPermErr

}  // namespace

OSStatus XdgAutostartLoginItems::remove(std::string_view)
{
    return kWritePermissionError;
}

std::optional<std::string> XdgAutostartLoginItems::insertLast(const std::string&)
{
    return std::nullopt;
}

}  // namespace platform::host
