// Qt asks for the session bus at start (platform theme, accessibility). Without one, libdbus
// "autolaunches" a dbus-launch and a dbus-daemon that cost the window its start time and outlive it.
#pragma once

namespace platform::qt {

// Where no session bus can be found (no DBUS_SESSION_BUS_ADDRESS, no $XDG_RUNTIME_DIR/bus socket),
// tells libdbus there is none, so that nothing is launched; a bus that is there is left alone.
void refuseSessionBusAutolaunch();

}  // namespace platform::qt
