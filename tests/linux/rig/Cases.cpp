#include "Cases.h"

#include "CaseSupport.h"
#include "DesktopCases.h"
#include "UtilityCase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace rig {
namespace {

using namespace std::chrono_literals;

// The agent with the device declaring loudness or not, with or without its login item.
int agentCase(const std::string& name, bool root, int plugIns, bool declaresLoudness, bool loginItem)
{
    const Person p = personFor(root);
    writeLoginItem(p, loginItem);
    const std::uint8_t wanted = loginItem ? 0 : 1;
    const std::string log = "/tmp/rig-" + name + (root ? "-root" : "-user") + ".log";
    UdevWatch watch;
    auto agent = startAgent(p, log);
    Figures f;
    for (int i = 1; i <= plugIns; ++i) {
        PlugInPlan plan;
        plan.device.declaresLoudness = declaresLoudness;
        plan.device.loudnessAtPowerUp = std::uint8_t(1 - wanted);
        const PlugInResult r = plugIn(watch, plan, i);
        describe(r, i);
        bool ok = r.added && r.removed && r.writes > 0 && r.finalValue == wanted && r.cardAtEnd &&
                  std::all_of(r.writtenBytes.begin(), r.writtenBytes.end(), [&](std::uint8_t b) { return b == wanted; });
        if (declaresLoudness)
            ok = ok && r.cardFlaps == 0 && r.detaches == 0;
        count(f, r, wanted, ok);
    }
    const bool alive = agent->running();
    const bool endedOnTerm = agent->end();
    writeLoginItem(p, false);
    if (!alive || !endedOnTerm) {
        ++f.failures;
        showLog(log);
    }
    return verdict(name, root, f, alive ? "" : "agent-died");
}

// udev loads the audio driver only after the device is there, from soon to late.
int lateDriverCase(bool root, int plugIns)
{
    const Person p = personFor(root);
    writeLoginItem(p, false);
    const std::string log = std::string("/tmp/rig-late-driver-") + (root ? "root" : "user") + ".log";
    DriverHeldBack heldBack;
    UdevWatch watch;
    auto agent = startAgent(p, log);
    Figures f;
    f.failures += !heldBack.held();
    for (int i = 1; i <= plugIns; ++i) {
        const auto delay = std::chrono::milliseconds(100 + (i - 1) % 10 * 150);
        PlugInPlan plan;
        plan.device.loudnessAtPowerUp = 0;
        plan.afterAdd = [delay] {
            std::this_thread::sleep_for(delay);
            run("modprobe snd_usb_audio");
        };
        const PlugInResult r = plugIn(watch, plan, i);
        run("modprobe -r snd_usb_audio 2>/dev/null");
        std::printf("rig-plug %d: driver loaded %ldms after the add\n", i, long(delay.count()));
        describe(r, i);
        const bool ok = r.added && r.removed && r.writes > 0 && r.finalValue == 1 && r.cardAtEnd;
        count(f, r, 1, ok);
    }
    const bool alive = agent->running();
    if (!agent->end() || !alive) {
        ++f.failures;
        showLog(log);
    }
    return verdict("late-driver", root, f, "");
}

// Pulled out soon after it arrived, before it settled: nothing may be written to a device that left
// then, and the agent keeps nothing of it. By the time udev tells programs of the device the kernel
// has mostly bound the audio driver already; what is left to wait for is the card's control device,
// for the desktop user until udev gave it its group and ACL, for root until it exists. For the user
// udev is held at that control device until the pull, so every plug-in is pulled before it settled;
// for root the kernel makes the node, and whether a pull comes before it is the machine's speed.
int unplugSettlingCase(bool root, int plugIns)
{
    const Person p = personFor(root);
    writeLoginItem(p, false);
    const std::string log = std::string("/tmp/rig-unplug-settling-") + (root ? "root" : "user") + ".log";
    UdevWatch watch;
    auto agent = startAgent(p, log);
    // One left in first, so that the agent holds whatever it keeps for good before it is counted.
    PlugInPlan first;
    first.device.loudnessAtPowerUp = 0;
    const PlugInResult warm = plugIn(watch, first, 0);
    describe(warm, 0);
    std::this_thread::sleep_for(300ms);
    const int descriptorsBefore = agent->openDescriptors();
    Figures f;
    int inWindow = 0;
    bool leaked = false;
    for (int i = 1; i <= plugIns; ++i) {
        PlugInPlan plan;
        plan.unplugAfterAdd = std::chrono::milliseconds(20 + (i - 1) % 10 * 15);
        plan.holdControlDevice = !root;
        const PlugInResult r = plugIn(watch, plan, i);
        std::this_thread::sleep_for(300ms);
        const int descriptors = agent->openDescriptors();
        const auto usbHeld = agent->openUnder("/dev/bus/usb");
        const bool beforeSettled = root ? !r.controlExists : !r.controlAccessible;
        inWindow += beforeSettled;
        std::printf("rig-plug %d: pulled %ldms after the add, %s its control device %s; agent descriptors %d "
                    "(before %d), usb nodes held %zu\n",
                    i, long(plan.unplugAfterAdd->count()), beforeSettled ? "before" : "after",
                    root ? "existed" : "opened for the user", descriptors,
                    descriptorsBefore, usbHeld.size());
        describe(r, i);
        leaked = leaked || descriptors != descriptorsBefore || !usbHeld.empty();
        const bool ok = r.added && r.removed && (!beforeSettled || r.writes == 0) && usbHeld.empty() &&
                        descriptors == descriptorsBefore;
        count(f, r, 1, ok);
    }
    // Then one left in: the agent still hears arrivals and writes through the driver.
    PlugInPlan last;
    last.device.loudnessAtPowerUp = 0;
    const PlugInResult r = plugIn(watch, last, plugIns + 1);
    describe(r, plugIns + 1);
    const bool lastWritten = r.writes > 0 && r.finalValue == 1 && r.detaches == 0 && warm.writes > 0 &&
                             warm.finalValue == 1 && warm.detaches == 0;
    std::this_thread::sleep_for(300ms);
    const int descriptorsAfter = agent->openDescriptors();
    const bool alive = agent->running();
    if (!agent->end() || !alive || leaked || descriptorsAfter != descriptorsBefore || (!root && inWindow != plugIns) ||
        !lastWritten) {
        ++f.failures;
        showLog(log);
    }
    char extra[160];
    std::snprintf(extra, sizeof extra, "pulled-before-settled=%d agent-descriptors=%d->%d%s left-in-before-and-after=%s",
                  inWindow, descriptorsBefore, descriptorsAfter, leaked ? " leaked" : "", lastWritten ? "written" : "NOT-written");
    return verdict("unplug-settling", root, f, extra);
}

// Devices that answer the DRC control slowly, with a stall, or not at all, between ones that answer
// at once: the agent lives through all of them, the card stays, and the next one gets its setting.
int answersCase(bool root, int plugIns)
{
    const Person p = personFor(root);
    writeLoginItem(p, false);
    const std::string log = std::string("/tmp/rig-answers-") + (root ? "root" : "user") + ".log";
    UdevWatch watch;
    auto agent = startAgent(p, log);
    Figures f;
    const Answer cycle[] = {Answer::slow, Answer::ok, Answer::stall, Answer::ok, Answer::silence, Answer::ok};
    for (int i = 1; i <= plugIns; ++i) {
        PlugInPlan plan;
        plan.device.answer = cycle[(i - 1) % 6];
        plan.device.loudnessAtPowerUp = 0;
        const PlugInResult r = plugIn(watch, plan, i);
        std::printf("rig-plug %d: the device answers %s\n", i, answerName(plan.device.answer));
        describe(r, i);
        const bool answers = plan.device.answer == Answer::ok || plan.device.answer == Answer::slow;
        // A silent device keeps the driver's probe waiting for its time-outs, so its card may come late.
        bool ok = r.added && r.removed && agent->running();
        if (answers)
            ok = ok && r.writes > 0 && r.finalValue == 1 && r.cardAtEnd && r.cardFlaps == 0 && r.detaches == 0;
        count(f, r, 1, ok);
    }
    const bool alive = agent->running();
    if (!agent->end() || !alive) {
        ++f.failures;
        showLog(log);
    }
    return verdict("answers", root, f, alive ? "" : "agent-died");
}

// The installed rule, run by the real udevd: the device node carries the uaccess tag, and the
// desktop's seat then lets the user open it.
int udevRuleCase(int plugIns)
{
    const Person p = desktopUser();
    UdevWatch watch;
    Figures f;
    for (int i = 1; i <= plugIns; ++i) {
        Tags tags;
        bool userOpens = false;
        PlugInPlan plan;
        plan.wantWrite = false;
        plan.awaitWrite = 100ms;
        plan.whileIn = [&](const std::string& syspath, const EmulatedQlxMv26&) {
            tags = tagsOf(syspath);
            userOpens = !tags.devnode.empty() && userCanOpen(p, tags.devnode);
        };
        const PlugInResult r = plugIn(watch, plan, i);
        std::printf("rig-plug %d: node %s uaccess=%d user-opens=%d\n", i, tags.devnode.c_str(), tags.uaccess, userOpens);
        count(f, r, 1, r.added && r.removed && tags.uaccess && userOpens);
    }
    return verdict("udev-rule", false, f, "");
}

}  // namespace

int runCase(const std::string& name, bool asRoot, int plugIns)
{
    if (name == "loudness")
        return agentCase(name, asRoot, plugIns, true, false);
    if (name == "loudness-login-item")
        return agentCase(name, asRoot, plugIns, true, true);
    if (name == "no-loudness")
        return agentCase(name, asRoot, plugIns, false, false);
    if (name == "late-driver")
        return lateDriverCase(asRoot, plugIns);
    if (name == "unplug-settling")
        return unplugSettlingCase(asRoot, plugIns);
    if (name == "answers")
        return answersCase(asRoot, plugIns);
    if (name == "utility")
        return utilityCase(asRoot, plugIns);
    if (name == "udev-rule")
        return udevRuleCase(plugIns);
    if (name == "alsa-restore")
        return alsaRestoreCase(asRoot, plugIns);
    if (name == "amixer-rule")
        return amixerRuleCase(plugIns);
    if (name == "two-devices")
        return twoDevicesCase(asRoot, plugIns);
    if (name == "wake")
        return wakeCase(name, asRoot, plugIns, true);
    if (name == "wake-no-loudness")
        return wakeCase(name, asRoot, plugIns, false);
    if (name == "utility-agent")
        return utilityAndAgentCase(name, asRoot, plugIns, true);
    if (name == "utility-agent-no-loudness")
        return utilityAndAgentCase(name, asRoot, plugIns, false);
    // silent-<seconds>[-no-loudness]
    if (name.rfind("silent-", 0) == 0) {
        const bool noLoudness = name.size() > 12 && name.compare(name.size() - 12, 12, "-no-loudness") == 0;
        const int seconds = std::atoi(name.c_str() + 7);
        if (seconds > 0)
            return silentCase(name, asRoot, plugIns, std::chrono::seconds(seconds), !noLoudness);
    }
    std::fprintf(stderr, "no such case: %s\n", name.c_str());
    return 2;
}

}  // namespace rig
