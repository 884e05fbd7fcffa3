/*
 * Changes the environment of the whole process, so it has to run before the first attempt to
 * connect to the session bus.
 */
#include <qt/SessionBusAutolaunch.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace platform::qt {

namespace {

bool nonEmpty(const char* value)
{
    return value && *value;
}

// The address libdbus falls back on before it autolaunches.
bool runtimeBusSocketExists()
{
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (!nonEmpty(runtimeDir))
        return false;
    struct stat status {};
    return stat((std::string(runtimeDir) + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

void refuseSessionBusAutolaunch()
{
    if (nonEmpty(std::getenv("DBUS_SESSION_BUS_ADDRESS")) || runtimeBusSocketExists())
        return;
    // The final 1 matters: a variable that is set but empty counts as missing above, and would
    // otherwise be kept.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace platform::qt
