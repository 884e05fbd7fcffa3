// The radio cells of a window as a photograph shows them: each indicator is a small disk of the
// base colour, whiter than the window around it, with a dark dot while it is selected; a disabled
// cell loses the white and its dot fades.
#pragma once

#include "support/ScreenWindow.h"

#include <optional>
#include <vector>

namespace testsupport {

struct RadioCell {
    int x = 0, y = 0;  // the indicator's centre, inside the window
    int left = 0, top = 0, right = 0, bottom = 0;
    int whitePixels = 0;  // as found, enabled
};

struct CellLook {
    bool enabled = false;
    bool selected = false;
    bool operator==(const CellLook&) const = default;
};

// The indicators left to right, in a photograph of the window with its cells enabled.
std::vector<RadioCell> findRadioCells(const Picture& enabledWindow);
CellLook lookOf(const Picture& window, const RadioCell& cell);

}  // namespace testsupport
