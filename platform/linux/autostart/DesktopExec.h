// The Exec key of a desktop entry: its command line split into arguments, and one argument quoted so
// that every session launcher hands it over unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

// The program the Exec line `value` names, its string escapes undone already, with "%%" read as "%".
// Arguments are separated by spaces or tabs; an argument either is wholly enclosed in double quotes
// (inside which \" \` \$ \\ stand for the character) or holds no double quote at all. Nothing for an
// empty line, broken quoting anywhere in it, or a field code in the program.
std::optional<std::string> execLineProgram(std::string_view value);
// The same as a view: into `value` where the program stands there as it is, otherwise into
// `scratch`, so that the commonest line costs no string.
std::optional<std::string_view> execLineProgram(std::string_view value, std::string& scratch);

// One argument in double quotes, with " ` $ \ escaped; string escapes still to apply. A % has no
// meaning inside quotes that every launcher agrees on (some refuse the entry), so callers keep it out.
std::string quoteExecArgument(std::string_view argument);

}  // namespace platform::host
