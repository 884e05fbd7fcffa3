#include "autostart/DesktopExec.h"

namespace platform::host {

namespace {

bool isSeparator(char c)
{
    return c == ' ' || c == '\t';
}

bool isQuotedEscape(char c)
{
    return c == '"' || c == '`' || c == '$' || c == '\\';
}


// "%%" read as "%"; nothing for an empty name or one with a field code.
std::optional<std::string> programNamed(const std::string& raw)
{
    if (raw.empty())
        return std::nullopt;
    if (raw.find('%') == std::string::npos)
        return raw;
    std::string program;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            program += raw[i];
        } else if (i + 1 < raw.size() && raw[i + 1] == '%') {
            program += '%';
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return program;
}

// Splits `value`, handing each argument to `take`; false for an empty line or broken quoting.
template <typename Take>
bool eachExecArgument(std::string_view value, Take take)
{
    bool any = false;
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
                if (value[i] == '\\' && i + 1 < value.size() && isQuotedEscape(value[i + 1])) {
                    argument += value[++i];
                } else if (value[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    argument += value[i];
                }
            }
            // A quote opens and closes a whole argument, nothing glued to it.
            if (!closed || (i < value.size() && !isSeparator(value[i])))
                return false;
        } else {
            const std::size_t start = i;
            for (; i < value.size() && !isSeparator(value[i]); ++i)
                if (value[i] == '"')
                    return false;
            argument.assign(value.substr(start, i - start));
        }
        take(!any, std::move(argument));
        any = true;
    }
    return any;
}

}  // namespace

std::optional<std::string> execLineProgram(std::string_view value)
{
    std::string first;
    if (!eachExecArgument(value, [&](bool isFirst, std::string argument) {
            if (isFirst)
                first = std::move(argument);
        }))
        return std::nullopt;
    return programNamed(first);
}

std::optional<std::vector<std::string>> splitExecLine(std::string_view value)
{
    std::vector<std::string> arguments;
    if (!eachExecArgument(value, [&](bool, std::string argument) { arguments.push_back(std::move(argument)); }))
        return std::nullopt;
    return arguments;
}

std::optional<std::string> execProgram(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return std::nullopt;
    return programNamed(arguments.front());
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
