/*
 * Runs xdotool and ImageMagick's import as separate commands to find, photograph and drive an X
 * window, and decodes the picture that import prints. find turns a title into a window id, and the
 * other methods put that id on their command lines, so the id is all that ties a ScreenWindow to
 * its window. A command that gives no value reaches the caller as false or an empty optional.
 */
#include "ScreenWindow.h"

#include "CommandOutput.h"

#include <sstream>
#include <thread>

namespace testsupport {

namespace {

// xdotool reads the name as a regular expression.
std::string exactly(const std::string& title)
{
    std::string pattern = "^";
    for (const char c : title) {
        // Characters with a meaning in a pattern get a backslash, so "a.b (1)" becomes ^a\.b
        // \(1\)$ and matches that title alone.
        if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

std::vector<std::string> windowsTitled(const std::string& title)
{
    std::vector<std::string> ids;
    const auto output = commandOutput({"xdotool", "search", "--onlyvisible", "--name", exactly(title)});
    std::istringstream lines(output.value_or(""));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ids.push_back(line);
    return ids;
}

}  // namespace

std::optional<ScreenWindow> ScreenWindow::find(const std::string& title, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto ids = windowsTitled(title);
        if (!ids.empty())
            return ScreenWindow(ids.front());
        // The deadline is checked after a search, so even a limit of zero looks once.
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool ScreenWindow::shown() const
{
    // The pattern "." lists the visible windows whose name has at least one character; no output
    // counts as not shown.
    return commandOutput({"xdotool", "search", "--onlyvisible", "--name", "."}).value_or("").find(id_) !=
           std::string::npos;
}

std::optional<Picture> ScreenWindow::photograph() const
{
    const auto bytes = commandOutput({"import", "-window", id_, "-depth", "8", "ppm:-"});
    return bytes ? readPpm(*bytes) : std::nullopt;
}

bool ScreenWindow::click(int x, int y) const
{
    return commandOutput({"xdotool", "mousemove", "--window", id_, std::to_string(x), std::to_string(y), "click",
                          "1"})
        .has_value();
}

bool ScreenWindow::pressKey(const std::string& key) const
{
    // Through the focus rather than sent to the window: Qt may disregard events sent to it.
    return commandOutput({"xdotool", "windowfocus", id_, "key", key}).has_value();
}

std::optional<Picture> readPpm(const std::string& bytes)
{
    std::istringstream in(bytes);
    std::string magic;
    int maximum = 0;
    Picture picture;
    // A maximum of 255 means one byte for each sample, which is why a pixel is read below as three
    // bytes.
    if (!(in >> magic >> picture.width >> picture.height >> maximum) || magic != "P6" || maximum != 255 ||
        picture.width <= 0 || picture.height <= 0)
        return std::nullopt;
    in.get();  // the single white space before the samples
    const auto offset = static_cast<std::size_t>(in.tellg());
    const auto count = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    if (bytes.size() < offset + 3 * count)
        return std::nullopt;
    picture.pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* sample = reinterpret_cast<const std::uint8_t*>(bytes.data() + offset + 3 * i);
        picture.pixels[i] = {sample[0], sample[1], sample[2]};
    }
    return picture;
}

}  // namespace testsupport
