/*
 * Splits a path into bundle folder, name and executable, and finds the bundle around an
 * executable, from the text of the path alone, without looking at the disk.
 */
#include "session/BundleLayout.h"

#include <string_view>

namespace platform::host {

namespace {

constexpr std::string_view kBundleSuffix = ".app";

// The name must be longer than the suffix, so a folder called just .app is no bundle.
bool endsWithBundleSuffix(std::string_view name)
{
    return name.size() > kBundleSuffix.size() &&
           name.substr(name.size() - kBundleSuffix.size()) == kBundleSuffix;
}

}  // namespace

BundleLayout BundleLayout::of(const std::string& path)
{
    BundleLayout layout;
    layout.folder = path;
    // Leaves a lone / intact. /opt/Tool.app/ becomes /opt/Tool.app, with the name Tool and the
    // executable /opt/Tool.app/Tool.
    while (layout.folder.size() > 1 && layout.folder.back() == '/')
        layout.folder.pop_back();
    const auto slash = layout.folder.rfind('/');
    // A view into layout.folder, which must not change while name is in use.
    const std::string_view name =
        std::string_view(layout.folder).substr(slash == std::string::npos ? 0 : slash + 1);
    layout.isBundle = endsWithBundleSuffix(name);
    if (layout.isBundle) {
        layout.name = std::string(name.substr(0, name.size() - kBundleSuffix.size()));
        layout.executable = layout.folder + "/" + layout.name;
    } else {
        layout.name = std::string(name);
        layout.executable = layout.folder;
    }
    return layout;
}

// Only the folder directly above counts: /opt/Tool.app/Tool gives /opt/Tool.app, but
// /opt/Tool.app/bin/Tool gives nothing.
std::optional<std::string> BundleLayout::holding(const std::string& executable)
{
    const auto slash = executable.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return std::nullopt;
    std::string folder = executable.substr(0, slash);
    const auto parentSlash = folder.rfind('/');
    if (parentSlash == std::string::npos || !endsWithBundleSuffix(std::string_view(folder).substr(parentSlash + 1)))
        return std::nullopt;
    return folder;
}

}  // namespace platform::host
