/*
 * Splits an Exec value into arguments, takes the program from the first one, and quotes an
 * argument for writing. String escapes must already be resolved, because the backslashes handled
 * here belong to the quoting, a second layer.
 */
#include <host/DesktopExec.h>

namespace platform::host {

namespace {

bool isSeparator(char c)
{
    return c == ' ' || c == '\t';
}

// Splitting and quoting share this set, so what quoteExecArgument escapes, splitExecLine restores.
bool isQuotedEscape(char c)
{
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

}  // namespace

std::optional<std::vector<std::string>> splitExecLine(std::string_view value)
{
    std::vector<std::string> arguments;
    std::size_t i = 0;
    for (;;) {
        while (i < value.size() && isSeparator(value[i]))
            ++i;
        if (i == value.size())
            break;
        std::string argument;
        if (value[i] == '"') {
            bool closed = false;
            for (++i; i < value.size(); ++i) {
                // Before any other character the backslash is kept: "a\$b" in quotes gives a$b,
                // while "a\b" stays a\b.
                if (value[i] == '\\' && i + 1 < value.size() && isQuotedEscape(value[i + 1])) {
                    argument += value[++i];
                } else if (value[i] == '"') {
                    closed = true;
                    // Steps past the closing quote, so that the check below sees the character
                    // after it.
                    ++i;
                    break;
                } else {
                    argument += value[i];
                }
            }
            // A quote opens and closes a whole argument, nothing glued to it.
            if (!closed || (i < value.size() && !isSeparator(value[i])))
                return std::nullopt;
        } else {
            for (; i < value.size() && !isSeparator(value[i]); ++i) {
                if (value[i] == '"')
                    return std::nullopt;
                argument += value[i];
            }
        }
        // A quoted empty argument is kept as an empty string; execProgram refuses one in first
        // place.
        arguments.push_back(std::move(argument));
    }
    if (arguments.empty())
        return std::nullopt;
    return arguments;
}

std::optional<std::string> execProgram(const std::vector<std::string>& arguments)
{
    if (arguments.empty() || arguments.front().empty())
        return std::nullopt;
    std::string program;
    const std::string& raw = arguments.front();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            program += raw[i];
        } else if (i + 1 < raw.size() && raw[i + 1] == '%') {
            program += '%';
            ++i;
        } else {
            // Only "%%" has a meaning in a program name: "a%%b" gives a%b, while "%f" or a lone
            // percent sign gives no program.
            return std::nullopt;
        }
    }
    return program;
}

std::string quoteExecArgument(std::string_view argument)
{
    std::string quoted = "\"";
    for (const char c : argument) {
        if (isQuotedEscape(c))
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace platform::host
