// Who a window program is to the desktop: its menu entry and the icon that entry shows.
#pragma once

namespace platform::qt {

// The program's menu entry without ".desktop"; its windows carry it as their application id.
extern const char* const kDesktopFileName;
// The icon theme name of the suite's icon.
extern const char* const kIconName;

}  // namespace platform::qt
