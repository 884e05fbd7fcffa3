// A top-level window on the test's X display, seen and used from outside the program that shows it:
// found by its title, photographed, clicked with the pointer and typed at, through xdotool and
// ImageMagick's import, as a person at the screen would.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    int brightness() const { return (red + green + blue) / 3; }
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row by row
    // Outside the picture (a window that changed size since its cells were found) is black.
    Rgb at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height || pixels.size() < static_cast<std::size_t>(width) * height)
            return {};
        return pixels[static_cast<std::size_t>(y * width + x)];
    }
};

class ScreenWindow {
public:
    // The visible window with exactly this title, once there is one; nothing after `limit`.
    static std::optional<ScreenWindow> find(const std::string& title,
                                            std::chrono::milliseconds limit = std::chrono::seconds(15));
    // True while the window is still on the screen.
    bool shown() const;

    // What the window shows now; nothing if it could not be taken.
    std::optional<Picture> photograph() const;
    // A press and release of the first button at (x, y) inside the window.
    bool click(int x, int y) const;
    bool pressKey(const std::string& key) const;

    const std::string& id() const { return id_; }

private:
    explicit ScreenWindow(std::string id) : id_(std::move(id)) {}
    std::string id_;
};

// Reads a binary PPM (P6, 8 bits) as import writes it.
std::optional<Picture> readPpm(const std::string& bytes);

}  // namespace testsupport
