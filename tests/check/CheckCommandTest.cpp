// The real qlx-mv26-check beside emulated QLX-MV26s, sealed (tests/check/sealed.sh): a PID
// namespace, and empty udev rule folders, udev database, /run and /Applications of its own, into
// which each case puts what it needs. Each case reads the lines an owner would read.
#include "EmulatedUsb.h"
#include "InstallPaths.h"
#include "support/CommandOutput.h"
#include "support/DrcWireBytes.h"
#include "support/PrivateSystemBus.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using emulation::DeviceId;
using emulation::DeviceSpec;
using emulation::EmulatedUsb;
using testsupport::CommandResult;
using testsupport::PrivateSystemBus;
using testsupport::TemporaryHome;

// Where the installed agent is expected. The login item, the copied program and the expected
// messages all use this one path, so they cannot drift apart.
const std::string kAgent = std::string(STARTUPAPP) + "/Tolvane";
const std::string kRule = "/run/udev/rules.d/70-qlx-mv26.rules";
using Options = std::vector<std::string>;

// The line that starts with `label` (after its indent), or the whole output when there is none.
std::string lineOf(const std::string& output, const std::string& label)
{
    // Goes through the output line by line and returns the first match with its indent, which is
    // why exact comparisons in the cases begin with two spaces.
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = output.find('\n', at);
        // The last line may lack a newline; then the rest of the text is taken and the loop ends
        // below.
        const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The blank-line test has to come first: on such a line find_first_not_of gives npos, and
        // substr would throw.
        if (line.find_first_not_of(' ') != std::string::npos && line.substr(line.find_first_not_of(' ')).rfind(label, 0) == 0)
            return line;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    // Handing back the whole output makes a failed comparison show what the command did say.
    return "(no " + label + " line in)\n" + output;
}

// The first list is taken by value, so the caller's list stays as it was and calls can be nested.
Options concat(Options a, const Options& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each case plugs emulated devices, lists what the sealed system should contain, runs check() and
// reads the lines. The exit statuses expected throughout are 0 when all connected devices can be
// written, 1 when none is connected, 2 when at least one cannot be written, and 64 for a usage
// error.
class CheckCommandTest : public ::testing::Test {
protected:
    CheckCommandTest()
    {
        // Whatever bus the developer's session names, the sealed run has none unless a case makes one.
        if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
            savedBus_ = address;
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // Runs after the case's own bus is gone, so the developer's address is put back last. If there
    // was none, nothing is set.
    ~CheckCommandTest() override
    {
        if (savedBus_)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", savedBus_->c_str(), 1);
    }

    // Builds the script, the sealing options, "--", and then the command. The two uses of
    // "--write" differ: before the "--" it puts a file with the given content into the sealed
    // system, after it, it tells the checker to write to the devices.
    CommandResult check(const Options& sealing, bool write = false)
    {
        Options argv = concat({QLX_SEALED_SCRIPT}, sealing);
        argv.push_back("--");
        argv.push_back(QLX_CHECK_EXECUTABLE);
        if (write)
            argv.push_back("--write");
        // The limit keeps a hanging command from blocking the suite; no result then counts as a
        // failure of the case.
        const std::optional<CommandResult> result = testsupport::commandResult(argv, std::chrono::seconds(20));
        if (!result)
            ADD_FAILURE() << "qlx-mv26-check did not run to its end";
        // Status 77 is taken to mean that the sealed run could not be set up here. It is only
        // noted, since a skip has to be issued from the test body itself.
        if (result && result->exitStatus == 77)
            skipped_ = true;
        // After a failure the case goes on with a default result instead of reading an empty
        // optional.
        return result.value_or(CommandResult{});
    }

    // udev running, with the suite's rule and the device tagged for the person at the seat.
    Options udevGrantsAccess(DeviceId device) const
    {
        // The database entry is named after the device's address, so the device must be plugged in
        // before this is called.
        return concat(udevRunsTheRule(), {"--write", databaseEntry(device), "I:1\nG:uaccess\nQ:uaccess\n"});
    }
    // The empty /run/udev/control is what tells the checker that udev is running; the case that
    // leaves it out expects "udev is not running here".
    static Options udevRunsTheRule() { return {"--copy", QLX_UDEV_RULE, kRule, "--write", "/run/udev/control", ""}; }
    // The udev database's file for the device: c189:<minor>, minor (bus-1)*128 + address-1.
    std::string databaseEntry(DeviceId device) const
    {
        // The node's file name is the address in decimal with leading zeros: /dev/bus/usb/001/002
        // gives "002", then 2, then minor 1 and the file c189:1. The bus term is left out because
        // it is 0 for bus 1, so this holds for devices on that bus alone.
        const int address = std::stoi(usb.nodeFile(device).filename().string());
        return "/run/udev/data/c189:" + std::to_string(address - 1);
    }
    // A copy of sleep under the agent's path is enough: the checker is to recognise the program by
    // where it lies, and this one does nothing else.
    static Options agentInstalled() { return {"--copy", "/bin/sleep", kAgent}; }
    // The copy has to come before the start. Sixty seconds outlast the 20 that check() allows, so
    // the agent is still there when the checker looks.
    static Options agentRunning() { return concat(agentInstalled(), {"--start", kAgent, "60"}); }
    void loginItem() const
    {
        // The quotes around the path in Exec keep it one word should the install folder contain a
        // space.
        testsupport::writeFile(home.autostart() / "Tolvane.desktop",
                               "[Desktop Entry]\nType=Application\nName=Tolvane\nExec=\"" + kAgent + "\"\n");
    }
    // Mode 0 denies even the file's owner. The ASSERT leaves this helper only, not the case that
    // called it.
    void deny(DeviceId device) const { ASSERT_EQ(::chmod(usb.nodeFile(device).c_str(), 0), 0); }

    bool skipped_ = false;
    std::optional<std::string> savedBus_;
    TemporaryHome home;
    EmulatedUsb usb;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. Use it
// right after the first check() of a case, before any expectation: a skipped run has the script's
// output in place of the checker's.
#define SKIP_WITHOUT_NAMESPACES(result)                                                 \
    if (skipped_)                                                                       \
    GTEST_SKIP() << (result).output

TEST_F(CheckCommandTest, AllWellIsSaidLineByLineAndExitsZero)
{
    // The bus must exist before check() runs, and its lifetime spans the whole case; logind is a
    // separate step, as a bus without it is a state of its own.
    PrivateSystemBus bus;
    const std::string logind = bus.startLogind();
    // Held by the audio driver and, by default, with a loudness control declared, so the expected
    // way is the driver's own control.
    const DeviceId device = usb.plug({.heldByAudioDriver = true});
    // The login item is what makes "DRC off" the expected value further down; without it the
    // checker reports "DRC on".
    loginItem();
    const CommandResult result = check(concat(udevGrantsAccess(device), agentRunning()));
    SKIP_WITHOUT_NAMESPACES(result);

    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("QLX-MV26 1-1: bus 001, address 002 (/dev/bus/usb/001/002)"), std::string::npos)
        << result.output;
    EXPECT_EQ(lineOf(result.output, "access:"), "  access:  yes, this user can open it");
    EXPECT_NE(lineOf(result.output, "way:").find("through the audio driver's \"Loudness\" control of unit 13 "
                                                 "(snd-usb-audio, card 0, /dev/snd/controlC0)"),
              std::string::npos)
        << result.output;
    EXPECT_NE(lineOf(result.output, "setting:").find("login item present (" + (home.autostart() / "Tolvane.desktop").string()),
              std::string::npos)
        << result.output;
    EXPECT_NE(lineOf(result.output, "setting:").find("\"DRC off\" (byte 00)"), std::string::npos) << result.output;
    EXPECT_NE(lineOf(result.output, "agent:").find("Tolvane is running for this user"), std::string::npos)
        << result.output;
    EXPECT_NE(lineOf(result.output, "agent:").find(std::string(STARTUPAPP) + ")"), std::string::npos) << result.output;
    EXPECT_NE(lineOf(result.output, "resume:").find("is " + logind + " on the system bus"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("OK: 1 of 1 connected QLX-MV26 can be written."), std::string::npos) << result.output;
    EXPECT_TRUE(usb.requests(device).empty()) << "without --write the check sends nothing";
}

TEST_F(CheckCommandTest, NoAccessSaysWhichPartOfTheUdevRuleIsAmiss)
{
    // Each row takes away or spoils one part of the chain: rule file, running udev, rule applied
    // to the device, active session. The two masking rows put a file of the same name in /etc,
    // which takes precedence over /run in udev; a link to /dev/null and an empty file both switch
    // the rule off.
    const struct {
        const char* name;
        Options udev;  // besides the device's node, which this user may not open
        bool tagged;
        std::string says;
    } cases[] = {
        {"no rule", {"--write", "/run/udev/control", ""}, false, "the udev rule 70-qlx-mv26.rules is missing"},
        {"rule, udev not running", {"--copy", QLX_UDEV_RULE, kRule}, false,
         "the udev rule " + kRule + " is installed, but udev is not running here"},
        {"rule not applied", udevRunsTheRule(), false,
         "the udev rule " + kRule + " is installed but not applied to this device yet; unplug the QLX-MV26 and "
         "plug it in again, or run: sudo udevadm control --reload && sudo udevadm trigger"},
        {"rule masked", concat(udevRunsTheRule(), {"--link", "/etc/udev/rules.d/70-qlx-mv26.rules", "/dev/null"}),
         false, "/etc/udev/rules.d/70-qlx-mv26.rules masks the suite's udev rule"},
        {"rule masked by an empty file", concat(udevRunsTheRule(), {"--write", "/etc/udev/rules.d/70-qlx-mv26.rules", ""}),
         false, "/etc/udev/rules.d/70-qlx-mv26.rules masks the suite's udev rule"},
        {"applied, not this session", udevRunsTheRule(), true,
         "though udev tagged the device for the person at the seat; this user's session is not the seat's active"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Without a declared loudness control the way must be "stepped aside", which the checker
        // has to work out although it cannot open the device.
        const DeviceId device = usb.plug({.heldByAudioDriver = true, .masterLoudness = false});
        deny(device);
        Options udev = each.udev;
        // The tag is added here and not in the table because the entry's name depends on the
        // address of the device just plugged in. A tag together with a denied node is the case of
        // a session that is not the active one.
        if (each.tagged)
            udev = concat(udev, {"--write", databaseEntry(device), "G:uaccess\n"});
        const CommandResult result = check(udev);
        SKIP_WITHOUT_NAMESPACES(result);
        EXPECT_EQ(result.exitStatus, 2) << result.output;
        EXPECT_NE(lineOf(result.output, "access:").find("no: permission denied"), std::string::npos) << result.output;
        EXPECT_NE(lineOf(result.output, "access:").find(each.says), std::string::npos) << result.output;
        // Known from the descriptors all the same.
        EXPECT_NE(lineOf(result.output, "way:").find("stepped aside for each write"), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("NOT OK: 0 of 1"), std::string::npos) << result.output;
        // The next round expects "0 of 1" again, so this device must not stay behind.
        usb.unplug(device);
    }
}

TEST_F(CheckCommandTest, TheWayIsReadFromTheDescriptorsAndTheAudioDriversControl)
{
    // Only the device changes from row to row. A way that cuts off the sound for a moment still
    // counts as usable and exits 0; an interface claimed by another program leaves no way and
    // exits 2.
    const struct {
        const char* name;
        DeviceSpec spec;
        int exitStatus;
        std::string says;
    } cases[] = {
        {"no driver", {}, 0, "straight to the device: no driver holds interface 0"},
        {"Loudness control", {.heldByAudioDriver = true}, 0,
         "through the audio driver's \"Loudness\" control of unit 13 (snd-usb-audio, card 0, /dev/snd/controlC0): the "
         "driver sends the request itself and nothing is unbound"},
        {"no control declared", {.heldByAudioDriver = true, .masterLoudness = false}, 0,
         "the audio driver (snd-usb-audio) is stepped aside for each write, as the device's descriptors declare no "
         "loudness control on unit 13's master channel alone: the sound card disappears for a moment and a stream "
         "playing through it is cut off"},
        {"control device missing", {.heldByAudioDriver = true, .mixerNode = emulation::MixerNode::Missing}, 0,
         "is stepped aside for each write, as /dev/snd/controlC"},
        {"other protocol", {.heldByAudioDriver = true, .mixerNode = emulation::MixerNode::OtherProtocol}, 0,
         "speaks a control protocol of another version"},
        {"held by another program", {.claimedByOtherProgram = true}, 2,
         "none: another program holds interface 0 through usbfs"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const DeviceId device = usb.plug(each.spec);
        // Access is granted in every row, so a status of 2 can only come from the way to the
        // device.
        const CommandResult result = check(udevGrantsAccess(device));
        SKIP_WITHOUT_NAMESPACES(result);
        EXPECT_EQ(result.exitStatus, each.exitStatus) << result.output;
        EXPECT_NE(lineOf(result.output, "way:").find(each.says), std::string::npos) << result.output;
        EXPECT_EQ(usb.driverDetaches(device), 0) << "looking unbinds nothing";
        // Leaves one device for each round, so that lineOf finds the "way:" line of the current
        // one.
        usb.unplug(device);
    }
}

TEST_F(CheckCommandTest, TheStoredSettingNamesItsLoginItemAndTheValue)
{
    const DeviceId device = usb.plug();
    // Sorted first, and resolving: only an entry for the installed agent's bundle counts.
    testsupport::writeFile(home.autostart() / "0-other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/sleep 1\n");
    {
        // The agent is installed but not running, and the only entry starts another program. So
        // the setting is "DRC on", and the missing agent is no cause for a hint.
        const CommandResult result = check(concat(udevGrantsAccess(device), agentInstalled()));
        SKIP_WITHOUT_NAMESPACES(result);
        EXPECT_EQ(lineOf(result.output, "setting:"),
                  "  setting: no login item starts Tolvane (none in " + home.autostart().string() +
                      "), so \"DRC on\" (byte 01) is the value written");
        EXPECT_EQ(lineOf(result.output, "agent:"),
                  "  agent:   Tolvane is not running for this user; with \"DRC on\" it is not needed");
    }
    // The entry alone turns the answer round: same device, same installed agent, now byte 00 and a
    // hint on how to start the agent.
    loginItem();
    {
        // No second skip check is needed: a system that cannot seal the run has left the test at
        // the first one.
        const CommandResult result = check(concat(udevGrantsAccess(device), agentInstalled()));
        EXPECT_EQ(lineOf(result.output, "setting:"),
                  "  setting: login item present (" + (home.autostart() / "Tolvane.desktop").string() +
                      " starts Tolvane at login), so \"DRC off\" (byte 00) is the value written");
        EXPECT_NE(lineOf(result.output, "agent:")
                      .find("Tolvane is not running for this user, so the setting is not applied on plug-in or after "
                            "a resume; it starts at the next login, or now with \"" + kAgent + "\""),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(result.exitStatus, 0) << "the device can still be written: " << result.output;
    }
}

TEST_F(CheckCommandTest, AnEntryForTheAgentThatTheSessionDoesNotStartIsNamedWithItsReason)
{
    const DeviceId device = usb.plug();
    // Copied into a string at once, since the setenv below may invalidate the pointer that getenv
    // returned.
    const std::optional<std::string> desktop =
        std::getenv("XDG_CURRENT_DESKTOP") ? std::optional<std::string>(std::getenv("XDG_CURRENT_DESKTOP")) : std::nullopt;
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    // All the entries name the right program, and one extra line keeps each from starting. With
    // the desktop set to GNOME, its own key applies and an entry for KDE only does not.
    const struct {
        const char* extra;
        std::string says;
    } cases[] = {
        {"X-GNOME-Autostart-enabled=false\n",
         "names Tolvane but the session does not start it: disabled by the desktop (switched off in the desktop's "
         "startup applications)"},
        {"Hidden=true\n", "names Tolvane but the session does not start it: hidden (as good as deleted)"},
        {"OnlyShowIn=KDE;\n", "names Tolvane but the session does not start it: not for this desktop"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.extra);
        const fs::path entry = home.autostart() / "Tolvane.desktop";
        // The same file is rewritten each round, so the previous reason is gone when the next one
        // is tested.
        testsupport::writeFile(entry, "[Desktop Entry]\nType=Application\nName=Tolvane\nExec=\"" + kAgent + "\"\n" +
                                          each.extra);
        const CommandResult result = check(concat(udevGrantsAccess(device), agentInstalled()));
        SKIP_WITHOUT_NAMESPACES(result);
        const std::string line = lineOf(result.output, "setting:");
        // The line has to name the file as well as the reason, so that the owner knows which entry
        // to mend.
        EXPECT_NE(line.find("no login item starts Tolvane (" + entry.string() + " " + each.says), std::string::npos)
            << result.output;
        // An entry that does not start the agent counts like no entry at all: the value falls back
        // to byte 01.
        EXPECT_NE(line.find("so \"DRC on\" (byte 01) is the value written"), std::string::npos) << result.output;
    }
    // Puts the developer's desktop back for the tests that follow; a variable that was not set is
    // removed, not left empty.
    if (desktop)
        ::setenv("XDG_CURRENT_DESKTOP", desktop->c_str(), 1);
    else
        ::unsetenv("XDG_CURRENT_DESKTOP");
}

TEST_F(CheckCommandTest, ResumeIsHeardOnlyWhereLogindIsOnTheSystemBus)
{
    // Three stages on one device, each adding a single thing: no bus, a bus without logind, then
    // logind on it. The first two must give different reasons.
    const DeviceId device = usb.plug();
    {
        const CommandResult result = check(udevGrantsAccess(device));
        SKIP_WITHOUT_NAMESPACES(result);
        EXPECT_NE(lineOf(result.output, "resume:").find("not heard: the system bus cannot be reached"), std::string::npos)
            << result.output;
    }
    // Declared between the checks on purpose: the first one has to run without any bus, the later
    // ones with this one alive.
    PrivateSystemBus bus;
    {
        const CommandResult result = check(udevGrantsAccess(device));
        EXPECT_NE(lineOf(result.output, "resume:").find("not heard: logind (org.freedesktop.login1) is not on the system bus"),
                  std::string::npos)
            << result.output;
    }
    const std::string logind = bus.startLogind();
    const CommandResult result = check(udevGrantsAccess(device));
    // The whole line is compared, with the bus name that startLogind returned, so the checker must
    // report the actual owner of the logind name.
    EXPECT_EQ(lineOf(result.output, "resume:"),
              "  resume:  logind's resume signal can be heard (org.freedesktop.login1 is " + logind +
                  " on the system bus)");
}

TEST_F(CheckCommandTest, WriteAppliesTheStoredSettingOnceAndSaysHowItWent)
{
    // Makes byte 00 the value to write, which the data checks below rely on.
    loginItem();
    const DeviceId throughDriver = usb.plug({.heldByAudioDriver = true});
    const DeviceId direct = usb.plug();
    // The driver is to read 1 from the device, so that writing 0 is a change. Had it read 0, it
    // would send nothing, as a later test shows.
    usb.setReadAnswer(throughDriver, 1);
    // udevGrantsAccess covers one device, so the second one's tag is added by hand. The final true
    // makes the checker write.
    const CommandResult result =
        check(concat(concat(udevGrantsAccess(throughDriver), {"--write", databaseEntry(direct), "G:uaccess\n"}),
                     agentInstalled()),
              true);
    SKIP_WITHOUT_NAMESPACES(result);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("  write:   \"DRC off\" (byte 00) reached the device\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("OK: 2 of 2 connected QLX-MV26 written."), std::string::npos) << result.output;

    // The driver may send reads of its own before the write, so only the last request is examined;
    // on the direct way below there must be exactly one.
    const auto viaDriver = usb.requests(throughDriver);
    ASSERT_FALSE(viaDriver.empty());
    EXPECT_EQ(viaDriver.back().setup, testsupport::kDrcWriteSetup);
    EXPECT_EQ(viaDriver.back().data, std::vector<std::uint8_t>{0});
    EXPECT_TRUE(viaDriver.back().fromAudioDriver);
    // The write went through the driver's control, so the driver was not taken off the interface.
    EXPECT_EQ(usb.driverDetaches(throughDriver), 0);
    const auto straight = usb.requests(direct);
    ASSERT_EQ(straight.size(), 1u) << "one write, no read-back";
    EXPECT_EQ(straight[0].setup, testsupport::kDrcWriteSetup);
    EXPECT_EQ(straight[0].data, std::vector<std::uint8_t>{0});
    EXPECT_TRUE(usb.released(direct));
}

// The audio driver taken off for the write is bound again before the command ends, through the
// retries when binding it fails at first.
TEST_F(CheckCommandTest, WriteLeavesTheAudioDriverBoundThoughItsFirstBindsFail)
{
    // 0 is the plain case. With 2, the first two binds fail and the third succeeds, which gives
    // the 3 attempts expected below.
    for (const int failing : {0, 2}) {
        SCOPED_TRACE(std::to_string(failing) + " failing binds");
        // No declared loudness control forces the way that takes the driver off; with one, there
        // would be no bind to fail.
        const DeviceId device = usb.plug({.heldByAudioDriver = true, .masterLoudness = false});
        usb.failRebinds(device, failing);
        const CommandResult result = check(udevGrantsAccess(device), true);
        SKIP_WITHOUT_NAMESPACES(result);
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        // No login item was made in this test, hence "DRC on" and byte 01.
        EXPECT_EQ(lineOf(result.output, "write:"), "  write:   \"DRC on\" (byte 01) reached the device");
        // One detach however often the binding is retried: the retries must not take the driver
        // off again.
        EXPECT_EQ(usb.driverDetaches(device), 1);
        EXPECT_EQ(usb.rebindAttempts(device), failing + 1);
        EXPECT_TRUE(usb.driverBound(device)) << "the command ended with the audio driver off the interface";
        EXPECT_TRUE(usb.released(device));
        usb.unplug(device);
    }
}

TEST_F(CheckCommandTest, WhereTheAudioDriverHoldsTheByteAlreadyTheWriteSaysItSendsNothing)
{
    loginItem();
    const DeviceId device = usb.plug({.heldByAudioDriver = true});
    // The login item asks for byte 00, and the driver reads 0 from the device, so there is no
    // change to send.
    usb.setReadAnswer(device, 0);
    const CommandResult result = check(concat(udevGrantsAccess(device), agentInstalled()), true);
    SKIP_WITHOUT_NAMESPACES(result);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(lineOf(result.output, "write:"),
              "  write:   \"DRC off\" (byte 00): the audio driver already holds that value and sends the device "
              "nothing");
    // The list may hold the driver's reads, so it is searched for a write and not required to be
    // empty.
    for (const auto& sent : usb.requests(device))
        EXPECT_NE(sent.setup, testsupport::kDrcWriteSetup) << "a write reached the device";
}

TEST_F(CheckCommandTest, AFailedWriteIsSaidAndTheExitStatusIsNotZero)
{
    const DeviceId device = usb.plug();
    // The device answers with a stall, so the write is tried and refused, unlike the cases in
    // which no way to the device is found.
    usb.script(device, {emulation::Answer::Stall});
    const CommandResult result = check(udevGrantsAccess(device), true);
    SKIP_WITHOUT_NAMESPACES(result);
    EXPECT_EQ(result.exitStatus, 2) << result.output;
    EXPECT_EQ(lineOf(result.output, "write:"), "  write:   failed: the device refused the request (stall)");
    EXPECT_NE(result.output.find("NOT OK: 0 of 1 connected QLX-MV26 written."), std::string::npos) << result.output;
}

TEST_F(CheckCommandTest, OneDeviceThatCannotBeWrittenMakesTheWholeCheckFail)
{
    const DeviceId fine = usb.plug();
    const DeviceId held = usb.plug({.claimedByOtherProgram = true});
    const CommandResult result =
        check(concat(udevGrantsAccess(fine), {"--write", databaseEntry(held), "G:uaccess\n"}));
    SKIP_WITHOUT_NAMESPACES(result);
    // One device that can be written does not soften the status; the count "1 of 2" tells the
    // owner how far it got.
    EXPECT_EQ(result.exitStatus, 2) << result.output;
    EXPECT_NE(result.output.find("NOT OK: 1 of 2 connected QLX-MV26 can be written."), std::string::npos)
        << result.output;
}

TEST_F(CheckCommandTest, WithNoDeviceItSaysSoStillReportsTheSessionAndExitsOne)
{
    loginItem();
    // No device and nothing of udev is set up, only the agent. The lines about the session must
    // come all the same.
    const CommandResult result = check(agentRunning());
    SKIP_WITHOUT_NAMESPACES(result);
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    // The message has to open the output, so nothing may be printed before it.
    EXPECT_EQ(result.output.rfind("No QLX-MV26 (USB 0d8c:0103) is connected.\n", 0), 0u) << result.output;
    EXPECT_EQ(result.output.find("access:"), std::string::npos) << result.output;
    EXPECT_NE(lineOf(result.output, "setting:").find("login item present"), std::string::npos) << result.output;
    EXPECT_NE(lineOf(result.output, "agent:").find("Tolvane is running for this user"), std::string::npos)
        << result.output;
    EXPECT_NE(lineOf(result.output, "resume:").find("not heard"), std::string::npos) << result.output;
    // Looks for "OK" anywhere, which rules out "NOT OK" as well: with no device there is no
    // verdict to give.
    EXPECT_EQ(result.output.find("OK"), std::string::npos) << result.output;
}

TEST_F(CheckCommandTest, ATolvaneFromAnotherFolderIsNamedAsNotTheInstalledOne)
{
    // The space in the folder name also tests that the path reaches the sealed run and the report
    // as one piece.
    const std::string elsewhere = "/Applications/Old copy/Tolvane.app/Tolvane";
    loginItem();
    const CommandResult result =
        check(concat(agentInstalled(), {"--copy", "/bin/sleep", elsewhere, "--start", elsewhere, "60"}));
    SKIP_WITHOUT_NAMESPACES(result);
    const std::string line = lineOf(result.output, "agent:");
    EXPECT_NE(line.find("Tolvane is running for this user"), std::string::npos) << result.output;
    EXPECT_NE(line.find("/Applications/Old copy/Tolvane.app), though not the installed one in " +
                        std::string(STARTUPAPP)),
              std::string::npos)
        << result.output;
}

TEST_F(CheckCommandTest, AnUnknownArgumentIsAUsageError)
{
    // Run directly and not through check(), so no namespaces are needed and there is nothing to
    // skip.
    const std::optional<CommandResult> result = testsupport::commandResult({QLX_CHECK_EXECUTABLE, "--frobnicate"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitStatus, 64);
    EXPECT_TRUE(result->output.empty()) << "the usage goes to standard error";
}

}  // namespace
