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
std::optional<std::string> programNamed(std::string_view raw)
{
    if (raw.empty())
        return std::nullopt;
    if (raw.find('%') == std::string_view::npos)
        return std::string(raw);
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

// Splits `value`, handing each argument to `take` as a view that lasts until the next one (a quoted
// argument is built in one scratch string, any other read where it lies); false for an empty line
// or broken quoting.
template <typename Take>
bool eachExecArgument(std::string_view value, Take take)
{
    bool any = false;
    std::string quoted;
    std::size_t i = 0;
    for (;;) {
        while (i < value.size() && isSeparator(value[i]))
            ++i;
        if (i == value.size())
            break;
        std::string_view argument;
        if (value[i] == '"') {
            quoted.clear();
            bool closed = false;
            for (++i; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size() && isQuotedEscape(value[i + 1])) {
                    quoted += value[++i];
                } else if (value[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    quoted += value[i];
                }
            }
            // A quote opens and closes a whole argument, nothing glued to it.
            if (!closed || (i < value.size() && !isSeparator(value[i])))
                return false;
            argument = quoted;
        } else {
            const std::size_t start = i;
            for (; i < value.size() && !isSeparator(value[i]); ++i)
                if (value[i] == '"')
                    return false;
            argument = value.substr(start, i - start);
        }
        take(!any, argument);
        any = true;
    }
    return any;
}

// The program of a line whose first argument is not quoted and whose other arguments hold no quote,
// as nearly every line is: read off the front without walking the rest, which is then well formed
// whatever it holds. Nothing when the line is not such a one.
std::optional<std::string_view> plainFirstArgument(std::string_view value)
{
    std::size_t start = 0;
    while (start < value.size() && isSeparator(value[start]))
        ++start;
    if (start == value.size() || value[start] == '"')
        return std::nullopt;
    std::size_t end = start;
    while (end < value.size() && !isSeparator(value[end]))
        ++end;
    if (value.find('"', start) != std::string_view::npos)
        return std::nullopt;
    return value.substr(start, end - start);
}

}  // namespace

std::optional<std::string_view> execLineProgram(std::string_view value, std::string& scratch)
{
    if (const auto plain = plainFirstArgument(value)) {
        if (plain->find('%') == std::string_view::npos)
            return plain;
        auto program = programNamed(*plain);
        if (!program)
            return std::nullopt;
        scratch = std::move(*program);
        return std::string_view(scratch);
    }
    std::optional<std::string_view> first;
    if (!eachExecArgument(value, [&](bool isFirst, std::string_view argument) {
            if (!isFirst)
                return;
            const bool inValue = argument.data() >= value.data() && argument.data() < value.data() + value.size();
            if (inValue && !argument.empty() && argument.find('%') == std::string_view::npos) {
                first = argument;
            } else if (auto program = programNamed(argument)) {
                scratch = std::move(*program);
                first = scratch;
            }
        }))
        return std::nullopt;
    return first;
}

std::optional<std::string> execLineProgram(std::string_view value)
{
    std::string scratch;
    const auto program = execLineProgram(value, scratch);
    return program ? std::optional<std::string>(*program) : std::nullopt;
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
