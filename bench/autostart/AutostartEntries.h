// The unrelated entries the login-item benches fill an autostart folder with.
#pragma once

#include <filesystem>
#include <string>

namespace bench {

// Entries as desktops and packages leave them: absolute programs and names on the search path,
// arguments, field codes, translations, desktop conditions. None is the agent's, so every query
// walks the whole folder.
std::string unrelatedEntry(int n);

// Writes entries number `from` up to `to` (not included) into `folder`.
void writeUnrelatedEntries(const std::filesystem::path& folder, int from, int to);

// The environment of a desktop session, so the names on the search path and the desktop conditions
// are looked up as on a desktop.
void setDesktopEnvironment();

}  // namespace bench
