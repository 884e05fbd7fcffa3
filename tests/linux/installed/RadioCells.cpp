/*
 * Finds the bright disks in a window's photograph and judges from their pixels how each one looks.
 * findRadioCells scans for white pixels, lets regionAt flood-fill each region once, and keeps
 * those of an indicator's size. lookOf later measures another photograph inside the bounds found
 * then, so both pictures must show the window at the same size. Brightness is compared with pixel
 * (1, 1) of the picture at hand.
 */
#include "RadioCells.h"

#include <algorithm>
#include <deque>

namespace testsupport {

namespace {

int background(const Picture& window)
{
    return window.at(1, 1).brightness();
}

bool white(const Picture& window, int x, int y, int around)
{
    // The margin is strict: around 239, a brightness of 248 is white and 247 is not.
    return window.at(x, y).brightness() > around + 8;
}

// The whiter-than-window region that holds (x, y), within its bounding box.
RadioCell regionAt(const Picture& window, int x, int y, int around, std::vector<bool>& seen)
{
    RadioCell cell{0, 0, x, y, x, y, 0};
    long sumX = 0, sumY = 0;
    std::deque<std::pair<int, int>> open{{x, y}};
    seen[static_cast<std::size_t>(y * window.width + x)] = true;
    while (!open.empty()) {
        const auto [px, py] = open.front();
        open.pop_front();
        ++cell.whitePixels;
        sumX += px;
        sumY += py;
        cell.left = std::min(cell.left, px);
        cell.right = std::max(cell.right, px);
        cell.top = std::min(cell.top, py);
        cell.bottom = std::max(cell.bottom, py);
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            const int nx = px + dx, ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= window.width || ny >= window.height)
                continue;
            // vector<bool> hands out a temporary proxy, which auto& could not bind to. Marking on
            // entry to the queue keeps a pixel from being counted twice.
            auto&& mark = seen[static_cast<std::size_t>(ny * window.width + nx)];
            if (!mark && white(window, nx, ny, around)) {
                mark = true;
                open.emplace_back(nx, ny);
            }
        }
    }
    // The start pixel is always counted, so the divisor is at least 1.
    cell.x = static_cast<int>(sumX / cell.whitePixels);
    cell.y = static_cast<int>(sumY / cell.whitePixels);
    return cell;
}

}  // namespace

std::vector<RadioCell> findRadioCells(const Picture& window)
{
    const int around = background(window);
    std::vector<bool> seen(window.pixels.size(), false);
    std::vector<RadioCell> cells;
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x) {
            if (seen[static_cast<std::size_t>(y * window.width + x)] || !white(window, x, y, around))
                continue;
            const RadioCell region = regionAt(window, x, y, around, seen);
            // Both edges belong to the region: left 10 and right 21 make 12 pixels.
            const int width = region.right - region.left + 1, height = region.bottom - region.top + 1;
            // An indicator is round and a dozen pixels across; nothing else in the window is white.
            if (width >= 6 && width <= 24 && height >= 6 && height <= 24 && std::abs(width - height) <= 2)
                cells.push_back(region);
        }
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    return cells;
}

CellLook lookOf(const Picture& window, const RadioCell& cell)
{
    const int around = background(window);
    int whites = 0;
    for (int y = cell.top; y <= cell.bottom; ++y)
        for (int x = cell.left; x <= cell.right; ++x)
            whites += white(window, x, y, around) ? 1 : 0;
    int darkest = 255;
    // Of 100 white pixels found, 25 still mean enabled. The dot is sought in the 3x3 centre:
    // around 239, 213 is dark enough and 214 is not.
    for (int y = cell.y - 1; y <= cell.y + 1; ++y)
        for (int x = cell.x - 1; x <= cell.x + 1; ++x)
            darkest = std::min(darkest, window.at(x, y).brightness());
    // The dot covers part of the white of a selected cell, never most of it; a disabled one has none.
    return {whites * 4 >= cell.whitePixels, darkest < around - 25};
}

}  // namespace testsupport
