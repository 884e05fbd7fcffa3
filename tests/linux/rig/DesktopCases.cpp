// What a desktop has around the device besides the suite: alsa-utils restoring a saved mixer state
// from udev, a udev rule a user might write instead of the suite, and devices slow to start.
#include "DesktopCases.h"

#include "CaseSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace rig {
namespace {

using namespace std::chrono_literals;

const char kSavedState[] = "/var/lib/alsa/asound.state";
const char kAmixerRule[] = "/etc/udev/rules.d/91-qlx-loudness-amixer.rules";

// alsa-utils' saved state with the card's Loudness control as given: made the way a desktop makes
// it, by setting the control and storing every card's state while the device is in.
bool saveMixerState(UdevWatch& watch, bool loudness)
{
    PlugInPlan plan;
    plan.wantWrite = false;
    plan.awaitWrite = 100ms;
    bool stored = false;
    plan.whileIn = [&](const std::string&, const EmulatedQlxMv26&) {
        // Once the card is there and udev is through with it.
        const std::string command =
            std::string("timeout 20 sh -c 'until ls -d /proc/asound/card[0-9]* > /dev/null 2>&1; do sleep 0.1; "
                        "done' && udevadm settle --timeout=20 && for c in /proc/asound/card[0-9]*; do amixer -q -c "
                        "${c##*card} cset name=Loudness ") +
            (loudness ? "on" : "off") + " || exit 1; done && mkdir -p /var/lib/alsa && alsactl store";
        stored = run(command.c_str());
    };
    const PlugInResult r = plugIn(watch, plan, 0);
    std::printf("rig-alsa: saved state with Loudness %s: %s\n", loudness ? "on" : "off", stored ? "stored" : "NOT stored");
    return stored && r.removed;
}

void forgetMixerState()
{
    ::unlink(kSavedState);
}

bool rightAndCardBack(const PlugInResult& r, std::uint8_t wanted)
{
    return r.added && r.removed && r.writes > 0 && r.finalValue == wanted && r.writtenBytes.back() == wanted &&
           r.cardAtEnd;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// alsa-utils' rule restores, at each plug-in, a saved state whose Loudness is the opposite of the
// setting: the agent's write must come after the restore, or the restore undoes it.
int alsaRestoreCase(bool root, int plugIns)
{
    const Person p = personFor(root);
    UdevWatch watch;
    Figures f;
    f.failures += !saveMixerState(watch, true);
    writeLoginItem(p, true);  // "DRC off": byte 0, Loudness off
    const std::string log = std::string("/tmp/rig-alsa-restore-") + (root ? "root" : "user") + ".log";
    auto agent = startAgent(p, log);
    for (int i = 1; i <= plugIns; ++i) {
        PlugInPlan plan;
        plan.device.loudnessAtPowerUp = 1;
        plan.awaitValue = 0;
        const PlugInResult r = plugIn(watch, plan, i);
        describe(r, i);
        count(f, r, 0, rightAndCardBack(r, 0) && r.cardFlaps == 0 && r.detaches == 0);
    }
    const bool alive = agent->running();
    if (!agent->end() || !alive) {
        ++f.failures;
        showLog(log);
    }
    writeLoginItem(p, false);
    forgetMixerState();
    return verdict("alsa-restore", root, f, "");
}

// What a Linux user might write instead of the suite: a udev rule, after alsa-utils' own, that sets
// the card's Loudness with amixer. Half the plug-ins with that rule alone, half with the agent
// alone, the same saved state behind both; the two times from the USB device's add to the write
// are compared.
int amixerRuleCase(int plugIns)
{
    const Person p = desktopUser();
    UdevWatch watch;
    Figures rule, agentFigures;
    int failures = !saveMixerState(watch, true);
    std::ofstream(kAmixerRule) << "ACTION==\"add\", SUBSYSTEM==\"sound\", KERNEL==\"controlC*\", "
                                  "ATTRS{idVendor}==\"0d8c\", ATTRS{idProduct}==\"0103\", "
                                  "RUN+=\"/usr/bin/amixer -q -c $attr{device/number} cset name=Loudness off\"\n";
    run("udevadm control --reload");
    for (int i = 1; i <= plugIns; ++i) {
        PlugInPlan plan;
        plan.device.loudnessAtPowerUp = 1;
        plan.awaitValue = 0;
        const PlugInResult r = plugIn(watch, plan, i);
        std::printf("rig-plug %d: the amixer rule alone\n", i);
        describe(r, i);
        count(rule, r, 0, rightAndCardBack(r, 0));
    }
    ::unlink(kAmixerRule);
    run("udevadm control --reload");

    writeLoginItem(p, true);
    const std::string log = "/tmp/rig-amixer-rule-agent.log";
    auto agent = startAgent(p, log);
    for (int i = 1; i <= plugIns; ++i) {
        PlugInPlan plan;
        plan.device.loudnessAtPowerUp = 1;
        plan.awaitValue = 0;
        const PlugInResult r = plugIn(watch, plan, plugIns + i);
        std::printf("rig-plug %d: the agent alone\n", plugIns + i);
        describe(r, plugIns + i);
        count(agentFigures, r, 0, rightAndCardBack(r, 0) && r.cardFlaps == 0);
    }
    const bool alive = agent->running();
    failures += !agent->end() || !alive;
    writeLoginItem(p, false);
    forgetMixerState();

    const double ruleMedian = median(rule.addToWrite), agentMedian = median(agentFigures.addToWrite);
    std::vector<double> ruleSorted = rule.addToWrite, agentSorted = agentFigures.addToWrite;
    std::sort(ruleSorted.begin(), ruleSorted.end());
    std::sort(agentSorted.begin(), agentSorted.end());
    char extra[200];
    std::snprintf(extra, sizeof extra,
                  "amixer-rule: right=%d/%d add->write-ms median/max=%.0f/%.0f; agent: right=%d/%d add->write-ms "
                  "median/max=%.0f/%.0f; agent/rule median=%.2fx",
                  rule.right, rule.plugIns, ruleMedian, ruleSorted.empty() ? 0.0 : ruleSorted.back(), agentFigures.right,
                  agentFigures.plugIns, agentMedian, agentSorted.empty() ? 0.0 : agentSorted.back(),
                  ruleMedian > 0 ? agentMedian / ruleMedian : 0.0);
    // The case holds on what each plug-in ended with; the ratio is a figure, which the machine's
    // load moves.
    agentFigures.failures += rule.failures + failures;
    agentFigures.plugIns += rule.plugIns;
    agentFigures.written += rule.written;
    agentFigures.right += rule.right;
    agentFigures.cardBack += rule.cardBack;
    agentFigures.flaps += rule.flaps;
    agentFigures.plugInsWithFlaps += rule.plugInsWithFlaps;
    agentFigures.detaches += rule.detaches;
    return verdict("amixer-rule", false, agentFigures, extra);
}

// A device that answers no class request for its first seconds: the driver's probe waits out its
// time-outs, and the agent waits for the probe, then writes, and writes again while the device
// does not answer yet.
int silentCase(const std::string& name, bool root, int plugIns, std::chrono::milliseconds silentFor,
               bool declaresLoudness)
{
    const Person p = personFor(root);
    writeLoginItem(p, false);
    const std::string log = "/tmp/rig-" + name + (root ? "-root" : "-user") + ".log";
    UdevWatch watch;
    auto agent = startAgent(p, log);
    Figures f;
    for (int i = 1; i <= plugIns; ++i) {
        PlugInPlan plan;
        plan.device.declaresLoudness = declaresLoudness;
        plan.device.loudnessAtPowerUp = 0;
        plan.device.silentFor = silentFor;
        plan.awaitValue = 1;
        plan.awaitWrite = silentFor + 40s;
        plan.awaitAdd = silentFor + 30s;  // udev tells of it once the driver's probe let go of it
        const PlugInResult r = plugIn(watch, plan, i);
        describe(r, i);
        bool ok = rightAndCardBack(r, 1);
        if (declaresLoudness)
            ok = ok && r.cardFlaps == 0 && r.detaches == 0;
        count(f, r, 1, ok);
    }
    const bool alive = agent->running();
    if (!agent->end() || !alive) {
        ++f.failures;
        showLog(log);
    }
    return verdict(name, root, f, alive ? "" : "agent-died");
}

// Two QLX-MV26 in at once: the second arrives while the first is in, and each ends with the setting
// and its own card, through the driver.
int twoDevicesCase(bool root, int plugIns)
{
    const Person p = personFor(root);
    writeLoginItem(p, false);
    const std::string log = std::string("/tmp/rig-two-devices-") + (root ? "root" : "user") + ".log";
    UdevWatch watch;
    auto agent = startAgent(p, log);
    Figures f;
    for (int i = 1; i <= plugIns; ++i) {
        PlugInPlan first;
        first.device.loudnessAtPowerUp = 0;
        first.awaitValue = 1;
        PlugInResult second;
        first.whileIn = [&](const std::string&, const EmulatedQlxMv26&) {
            PlugInPlan plan;
            plan.device.loudnessAtPowerUp = 0;
            plan.awaitValue = 1;
            second = plugIn(watch, plan, 100 + i);
        };
        const PlugInResult r = plugIn(watch, first, i);
        describe(r, i);
        describe(second, 100 + i);
        for (const PlugInResult* each : {&r, static_cast<const PlugInResult*>(&second)})
            count(f, *each, 1, rightAndCardBack(*each, 1) && each->cardFlaps == 0 && each->detaches == 0);
    }
    const bool alive = agent->running();
    if (!agent->end() || !alive) {
        ++f.failures;
        showLog(log);
    }
    return verdict("two-devices", root, f, "");
}

// A stand-in for logind on a system bus of the guest's own tells the agent of a suspend and a
// resume, twice while each device is in; the wake's write goes through the real driver. Where the
// device declares Loudness the driver holds the byte and sends nothing, and nothing may flap;
// where it does not, each wake steps the driver aside once and the card comes back.
int wakeCase(const std::string& name, bool root, int plugIns, bool declaresLoudness)
{
    constexpr int kWakes = 2;
    const Person p = personFor(root);
    writeLoginItem(p, false);
    Figures f;
    run("mkdir -p /run/dbus && dbus-daemon --system --fork");
    Person system;
    system.root = true;
    SuiteProcess logind({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"}, system, {},
                        "/tmp/rig-logind.log");
    const auto onBus = [] {
        return run("gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
                   "org.freedesktop.DBus.GetNameOwner org.freedesktop.login1 > /dev/null 2>&1");
    };
    for (int i = 0; i < 200 && !onBus(); ++i)
        std::this_thread::sleep_for(100ms);
    if (!onBus()) {
        showLog("/tmp/rig-logind.log");
        ++f.failures;
        return verdict(name, root, f, "no-logind");
    }
    const std::string log = "/tmp/rig-" + name + (root ? "-root" : "-user") + ".log";
    UdevWatch watch;
    auto agent = startAgent(p, log);
    int wakesWritten = 0;
    for (int i = 1; i <= plugIns; ++i) {
        PlugInPlan plan;
        plan.device.declaresLoudness = declaresLoudness;
        plan.device.loudnessAtPowerUp = 0;
        plan.awaitValue = 1;
        plan.whileIn = [&](const std::string&, const EmulatedQlxMv26& device) {
            for (int w = 0; w < kWakes; ++w) {
                const auto before = device.requests().size();
                run("gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 --method "
                    "org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.login1.Manager PrepareForSleep b '[<true>]' "
                    "> /dev/null");
                run("gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 --method "
                    "org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.login1.Manager PrepareForSleep b '[<false>]' "
                    "> /dev/null");
                if (!declaresLoudness) {
                    const auto until = Clock::now() + 10s;
                    while (Clock::now() < until && device.requests().size() == before)
                        std::this_thread::sleep_for(5ms);
                    wakesWritten += device.requests().size() > before;
                }
                watch.waitQuiet(500ms, 10s);
            }
        };
        const PlugInResult r = plugIn(watch, plan, i);
        describe(r, i);
        bool ok = rightAndCardBack(r, 1);
        if (declaresLoudness)
            ok = ok && r.cardFlaps == 0 && r.detaches == 0;
        else
            ok = ok && r.writes == 1 + kWakes;
        count(f, r, 1, ok);
    }
    const bool alive = agent->running();
    if (!agent->end() || !alive) {
        ++f.failures;
        showLog(log);
    }
    logind.end();
    char extra[64];
    std::snprintf(extra, sizeof extra, "wakes=%d%s", plugIns * kWakes,
                  declaresLoudness ? "" : (" written-after-wake=" + std::to_string(wakesWritten)).c_str());
    return verdict(name, root, f, extra);
}

}  // namespace rig
