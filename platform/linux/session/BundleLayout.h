// Where a bundle keeps its program: the folder <Name>.app holds the executable <Name>.
#pragma once

#include <optional>
#include <string>

namespace platform::host {

struct BundleLayout {
    std::string folder;      // the path given, without trailing slashes
    std::string name;        // <Name> of a bundle; the file name of anything else
    std::string executable;  // <Name>.app/<Name>; the path itself when it is no bundle
    bool isBundle = false;

    static BundleLayout of(const std::string& path);
    // The bundle folder an executable lies directly in, when its folder is named *.app.
    static std::optional<std::string> holding(const std::string& executable);
};

}  // namespace platform::host
