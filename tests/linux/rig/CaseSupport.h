// What the rig's cases share: who runs the suite, its login item, the audio driver held back,
// and the figures each case prints.
#pragma once

#include "PlugIn.h"
#include "SuiteProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rig {

extern const std::string kInstallDir;
extern const std::string kAgent;
extern const std::string kUtility;

// The person at the seat: in the audio group, and the seat's ACL on uaccess nodes.
Person desktopUser();
Person personFor(bool root);
// The agent's login item, as the utility writes it.
void writeLoginItem(const Person& p, bool present);
bool run(const char* command);
bool userCanOpen(const Person& p, const std::string& path);

// Keeps udev from loading the audio driver for a device; it is loaded by hand, or not at all.
class DriverHeldBack {
public:
    DriverHeldBack();
    ~DriverHeldBack();
    DriverHeldBack(const DriverHeldBack&) = delete;
    DriverHeldBack& operator=(const DriverHeldBack&) = delete;
    // False when the module stayed loaded, so that the kernel binds it at once anyway.
    bool held() const { return held_; }

private:
    bool held_ = false;
};

struct Tags {
    bool uaccess = false;
    std::string devnode;
};
Tags tagsOf(const std::string& syspath);

struct Figures {
    std::vector<double> addToWrite, accessibleToWrite, controlToWrite;
    int plugIns = 0, written = 0, right = 0, flaps = 0, plugInsWithFlaps = 0, detaches = 0, cardBack = 0;
    int failures = 0;
};

void describe(const PlugInResult& r, int number);
void printEvents(const PlugInResult& r, const char* prefix);
// Adds one plug-in to the figures; one that does not hold is also shown event by event.
void count(Figures& f, const PlugInResult& r, std::uint8_t wanted, bool ok);
int verdict(const std::string& name, bool root, const Figures& f, const std::string& extra);

std::unique_ptr<SuiteProcess> startAgent(const Person& p, const std::string& log);
void showLog(const std::string& log);

}  // namespace rig
