// The real Tolvane bundle as a session runs it: a temporary home with or without its autostart
// entry, an emulated QLX-MV26, a private system bus with a mock logind. It writes the DRC value at
// start, on arrival and after a resume, follows the entry as it changes; a SIGTERM ends it through
// its ordinary way out when it idles and on the spot when it waits on a device; a silent device
// costs the others only its own control time-out.
#include "EmulatedUsb.h"
#include "support/ChildProcess.h"
#include "support/PrivateSystemBus.h"
#include "support/TemporaryHome.h"
#include "support/DrcWireBytes.h"
#include "support/Within.h"

#include "autostart/XdgAutostartLoginItems.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

namespace {

namespace fs = std::filesystem;
using emulation::EmulatedUsb;
using testsupport::within;
using testsupport::ChildProcess;
using testsupport::PrivateSystemBus;
using testsupport::TemporaryHome;

const fs::path kAgentBundle = fs::path(QLX_AGENT_EXECUTABLE).parent_path();
constexpr auto kDrcWrite = testsupport::kDrcWriteSetup;

// The DRC bytes the device has been sent so far; anything else it was sent fails the test.
std::vector<int> drcWrites(const EmulatedUsb& usb, emulation::DeviceId device)
{
    std::vector<int> values;
    for (const auto& request : usb.requests(device)) {
        if (request.fromAudioDriver)
            continue;
        EXPECT_EQ(request.setup, kDrcWrite) << "the agent only ever writes";
        if (request.setup == kDrcWrite && request.data.size() == 1)
            values.push_back(request.data[0]);
    }
    return values;
}

bool writesReach(const EmulatedUsb& usb, emulation::DeviceId device, std::size_t count)
{
    return within(std::chrono::seconds(10), [&] { return drcWrites(usb, device).size() >= count; });
}

bool running(const ChildProcess& agent)
{
    return ::waitpid(agent.pid(), nullptr, WNOHANG) == 0;
}

bool endedCleanly(int status)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool endedOf(int status, int signal)
{
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

// Whether the process's main thread is asleep in poll(2). libusb polls too, but only while a
// transfer is under way, so once no handle to the devices is open this is the agent's loop.
bool asleepInPoll(const ChildProcess& agent)
{
    std::ifstream syscall("/proc/" + std::to_string(agent.pid()) + "/syscall");
    long number = -1;
    return syscall >> number && number == SYS_poll;
}

// A termination signal ends a busy agent on the spot; the ordinary way out is for an idle one: its
// pass over (no handle to any of `devices` open) and the agent back in its loop's sleep.
bool becomesIdle(const ChildProcess& agent, const EmulatedUsb& usb, const std::vector<emulation::DeviceId>& devices)
{
    return within(std::chrono::seconds(10), [&] {
        const bool closed = std::all_of(devices.begin(), devices.end(),
                                        [&](emulation::DeviceId device) { return usb.openHandles(device) == 0; });
        return closed && asleepInPoll(agent);
    });
}

int stopOnceIdle(ChildProcess& agent, const EmulatedUsb& usb, const std::vector<emulation::DeviceId>& devices)
{
    EXPECT_TRUE(becomesIdle(agent, usb, devices)) << "the agent never went back to sleep in its loop";
    return agent.stop();
}

std::size_t requestsTo(const EmulatedUsb& usb, const std::vector<emulation::DeviceId>& devices)
{
    std::size_t count = 0;
    for (const auto device : devices)
        count += usb.requests(device).size();
    return count;
}

// Its wake watch: a connection of its own, once it has asked for logind's signals and owner changes.
std::string agentOnTheBus(PrivateSystemBus& bus, const std::vector<std::string>& before)
{
    std::string agent;
    within(std::chrono::seconds(10), [&] {
        for (const std::string& name : bus.connections())
            if (std::find(before.begin(), before.end(), name) == before.end() && bus.matchRulesOf(name) >= 2)
                agent = name;
        return !agent.empty();
    });
    return agent;
}

TEST(AgentEndToEnd, WritesAtStartOnArrivalAndAfterAResumeTheValueOfThatMoment)
{
    for (const bool loginItem : {true, false}) {
        TemporaryHome home;
        platform::host::XdgAutostartLoginItems items;
        std::optional<std::string> entry;
        if (loginItem)
            entry = items.insertLast(kAgentBundle.string());
        const int value = loginItem ? 0 : 1;
        EmulatedUsb usb;
        const auto present = usb.plug();
        PrivateSystemBus bus;
        bus.startLogind();
        const auto before = bus.connections();

        ChildProcess agent({QLX_AGENT_EXECUTABLE});
        ASSERT_TRUE(writesReach(usb, present, 1)) << loginItem;
        EXPECT_EQ(drcWrites(usb, present), std::vector<int>{value}) << loginItem;

        const auto arriving = usb.plug();
        ASSERT_TRUE(writesReach(usb, arriving, 1)) << loginItem;
        EXPECT_EQ(drcWrites(usb, arriving), std::vector<int>{value}) << loginItem;

        ASSERT_FALSE(agentOnTheBus(bus, before).empty()) << loginItem;
        bus.emitPrepareForSleep(true);
        bus.emitPrepareForSleep(false);
        ASSERT_TRUE(writesReach(usb, present, 2) && writesReach(usb, arriving, 2)) << loginItem;
        EXPECT_EQ(drcWrites(usb, present), (std::vector<int>{value, value})) << loginItem;

        // The entry changes while it runs: the next resume writes the other value.
        if (entry)
            fs::remove(home.autostart() / *entry);
        else
            items.insertLast(kAgentBundle.string());
        bus.emitPrepareForSleep(false);
        ASSERT_TRUE(writesReach(usb, present, 3)) << loginItem;
        EXPECT_EQ(drcWrites(usb, present).back(), 1 - value) << loginItem;

        EXPECT_TRUE(running(agent)) << loginItem;
        EXPECT_TRUE(endedCleanly(stopOnceIdle(agent, usb, {present, arriving}))) << loginItem;
        EXPECT_TRUE(usb.released(present) && usb.released(arriving)) << loginItem;
    }
}

// A resume that comes once the agent has begun writing is never lost: its wake watch is on the bus
// before its first pass. The first write is held at the device while the bus is asked.
TEST(AgentEndToEnd, IsOnTheBusForResumesBeforeItsFirstWrite)
{
    TemporaryHome home;
    EmulatedUsb usb;
    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false;
    bool released = false;
    usb.observe([&](emulation::DeviceId, const emulation::DeviceFiles&, const emulation::ControlRecord& record) {
        if (record.fromAudioDriver || record.setup != kDrcWrite)
            return;
        std::unique_lock lock(mutex);
        writing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    const auto device = usb.plug();
    PrivateSystemBus bus;
    bus.startLogind();
    const auto before = bus.connections();
    ChildProcess agent({QLX_AGENT_EXECUTABLE});
    const auto release = [&] {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    };
    {
        std::unique_lock lock(mutex);
        const bool reached = changed.wait_for(lock, std::chrono::seconds(10), [&] { return writing; });
        lock.unlock();
        if (!reached)
            release();
        ASSERT_TRUE(reached) << "the agent never wrote";
    }
    std::string onTheBus;
    for (const std::string& name : bus.connections())
        if (std::find(before.begin(), before.end(), name) == before.end() && bus.matchRulesOf(name) >= 2)
            onTheBus = name;
    release();
    EXPECT_FALSE(onTheBus.empty()) << "the agent wrote before it listened for resumes";

    ASSERT_TRUE(writesReach(usb, device, 1));
    bus.emitPrepareForSleep(false);
    EXPECT_TRUE(writesReach(usb, device, 2)) << "a resume right after the first write was lost";
    EXPECT_TRUE(endedCleanly(stopOnceIdle(agent, usb, {device})));
}

// Two programs on one emulated bus each hear it: the same program started twice takes the same
// descriptor numbers, which is where the bus's event sockets could collide.
TEST(AgentEndToEnd, TwoAgentsOnOneBusBothHearEachPlugIn)
{
    TemporaryHome home;
    EmulatedUsb usb;
    const auto present = usb.plug();
    ChildProcess first({QLX_AGENT_EXECUTABLE});
    ASSERT_TRUE(writesReach(usb, present, 1));
    ChildProcess second({QLX_AGENT_EXECUTABLE});
    ASSERT_TRUE(writesReach(usb, present, 2));
    std::vector<emulation::DeviceId> devices{present};
    for (int round = 0; round < 2; ++round) {
        const auto arriving = devices.emplace_back(usb.plug());
        EXPECT_TRUE(writesReach(usb, arriving, 2)) << "round " << round << ": written "
                                                   << drcWrites(usb, arriving).size() << " times";
    }
    EXPECT_TRUE(endedCleanly(stopOnceIdle(first, usb, devices)));
    EXPECT_TRUE(endedCleanly(stopOnceIdle(second, usb, devices)));
}

TEST(AgentEndToEnd, ALogindThatRestartsIsFollowed)
{
    TemporaryHome home;
    EmulatedUsb usb;
    const auto device = usb.plug();
    PrivateSystemBus bus;
    bus.startLogind();
    const auto before = bus.connections();
    ChildProcess agent({QLX_AGENT_EXECUTABLE});
    ASSERT_TRUE(writesReach(usb, device, 1));
    ASSERT_FALSE(agentOnTheBus(bus, before).empty());

    bus.stopLogind();
    bus.startLogind();
    // The new logind's owner change reaches the agent before anything the new logind sends.
    bus.emitPrepareForSleep(false);
    EXPECT_TRUE(writesReach(usb, device, 2));
    EXPECT_TRUE(endedCleanly(stopOnceIdle(agent, usb, {device})));
}

TEST(AgentEndToEnd, WithoutASystemBusTheAgentStillWritesAndKeepsRunning)
{
    TemporaryHome home;
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string restore = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qlx-no-bus", 1);
    EmulatedUsb usb;
    const auto present = usb.plug();
    ChildProcess agent({QLX_AGENT_EXECUTABLE});
    EXPECT_TRUE(writesReach(usb, present, 1));
    const auto arriving = usb.plug();
    EXPECT_TRUE(writesReach(usb, arriving, 1));
    EXPECT_TRUE(running(agent));
    EXPECT_TRUE(endedCleanly(stopOnceIdle(agent, usb, {present, arriving})));
    if (saved)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", restore.c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(AgentEndToEnd, ATerminationSignalEndsItInTheMiddleOfARequestAndNothingStartsAfterIt)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        TemporaryHome home;
        EmulatedUsb usb;
        std::vector<emulation::DeviceId> silent;
        for (int i = 0; i < 3; ++i) {
            silent.push_back(usb.plug());
            usb.script(silent.back(), {emulation::Answer::Silence});
        }
        ChildProcess agent({QLX_AGENT_EXECUTABLE});
        ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return requestsTo(usb, silent) == 1; }))
            << "the agent never sent its first request";
        // Waiting on the device's answer, well inside the request's one-second time-out.
        ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return asleepInPoll(agent); }));
        ASSERT_EQ(::kill(agent.pid(), signal), 0);
        const int status = agent.join(std::chrono::seconds(10));
        EXPECT_TRUE(endedOf(status, signal) || endedCleanly(status))
            << "did not end of signal " << signal << " by itself: " << status;
        EXPECT_EQ(requestsTo(usb, silent), 1U) << "a request started after signal " << signal;
    }
}

// The kernel binds no driver again for a process that died: a signal that comes while the audio
// driver is off the interface waits for the request to end and the driver to be back, also when
// binding it again fails at first and takes the retries.
TEST(AgentEndToEnd, ATerminationSignalWhileTheAudioDriverIsAsideWaitsUntilItIsBack)
{
    for (const int failingRebinds : {0, 2}) {
        SCOPED_TRACE(std::to_string(failingRebinds) + " failing re-binds");
        TemporaryHome home;
        EmulatedUsb usb;
        const auto later = usb.plug();
        const auto device = usb.plug({.heldByAudioDriver = true, .masterLoudness = false});
        usb.script(device, {emulation::Answer::Silence});
        usb.failRebinds(device, failingRebinds);
        ChildProcess agent({QLX_AGENT_EXECUTABLE});
        ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return usb.requests(device).size() == 1; }))
            << "the agent never sent its request past the audio driver";
        ASSERT_EQ(usb.driverDetaches(device), 1);
        ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
        const int status = agent.join(std::chrono::seconds(10));
        EXPECT_TRUE(endedOf(status, SIGTERM) || endedCleanly(status)) << status;
        EXPECT_EQ(usb.rebindAttempts(device), failingRebinds + 1);
        EXPECT_TRUE(usb.driverBound(device)) << "the audio driver was left off the interface";
        EXPECT_TRUE(usb.requests(later).empty()) << "a request started after the signal";
    }
}

// A re-bind that failed waits for its retry: a signal ends the program through its ordinary way
// out, once the driver is back. The signal comes either in the loop or still in the write pass,
// held there by a device after the one whose driver is waiting.
TEST(AgentEndToEnd, ATerminationSignalWhileAFailedRebindWaitsForItsRetryEndsOnceTheDriverIsBack)
{
    for (const bool inThePass : {false, true}) {
        for (const int signal : {SIGTERM, SIGINT}) {
            TemporaryHome home;
            EmulatedUsb usb;
            // libusb lists the device plugged last first: the silent one is visited after.
            std::optional<emulation::DeviceId> silent;
            if (inThePass) {
                silent = usb.plug();
                usb.script(*silent, {emulation::Answer::Silence, emulation::Answer::Silence});
            }
            const auto device = usb.plug({.heldByAudioDriver = true, .masterLoudness = false});
            // Retried after 100, 250 and 500 ms: the signal comes well before the driver would be back.
            usb.failRebinds(device, 3);
            ChildProcess agent({QLX_AGENT_EXECUTABLE});
            // Past the step aside (a signal there ends the program once the driver is back, by
            // the signal): the first retry from the loop, or the next device's request.
            ASSERT_TRUE(within(std::chrono::seconds(10), [&] {
                return silent ? usb.rebindAttempts(device) >= 1 && !usb.requests(*silent).empty()
                              : usb.rebindAttempts(device) >= 2;
            })) << "the agent never took the audio driver aside";
            ASSERT_EQ(::kill(agent.pid(), signal), 0);
            EXPECT_TRUE(endedCleanly(agent.join(std::chrono::seconds(10)))) << signal << " in the pass " << inThePass;
            EXPECT_EQ(usb.rebindAttempts(device), 4) << signal << " in the pass " << inThePass;
            EXPECT_TRUE(usb.driverBound(device))
                << "signal " << signal << " left the audio driver unbound, in the pass " << inThePass;
        }
    }
}

TEST(AgentEndToEnd, AnIdleAgentEndsOnATerminationSignalThroughItsOrdinaryWayOut)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        TemporaryHome home;
        EmulatedUsb usb;
        const auto device = usb.plug();
        ChildProcess agent({QLX_AGENT_EXECUTABLE});
        ASSERT_TRUE(writesReach(usb, device, 1));
        ASSERT_TRUE(becomesIdle(agent, usb, {device}));
        ASSERT_EQ(::kill(agent.pid(), signal), 0);
        EXPECT_TRUE(endedCleanly(agent.join(std::chrono::seconds(10)))) << signal;
    }
}

// With the production control time-out: a device that never answers holds the pass up for that
// long and no longer, and the agent goes on answering resumes.
TEST(AgentEndToEnd, ASilentDeviceListedFirstDelaysTheGoodOneOnlyByTheControlTimeOut)
{
    TemporaryHome home;
    EmulatedUsb usb;
    // libusb lists the device plugged last first.
    const auto good = usb.plug();
    const auto silent = usb.plug();
    usb.script(silent, {emulation::Answer::Silence, emulation::Answer::Silence});
    PrivateSystemBus bus;
    bus.startLogind();
    const auto before = bus.connections();

    const auto started = std::chrono::steady_clock::now();
    ChildProcess agent({QLX_AGENT_EXECUTABLE});
    ASSERT_TRUE(within(std::chrono::seconds(3), [&] { return drcWrites(usb, good).size() == 1; }))
        << "the good device was not written within 3 s of the start";
    ASSERT_EQ(usb.requests(silent).size(), 1U);
    const auto written = usb.requests(good).front().at;
    EXPECT_LT(usb.requests(silent).front().at, written) << "the silent device was not the first one visited";
    EXPECT_GE(written - started, std::chrono::milliseconds(900)) << "the silent device did not hold the pass up";

    ASSERT_FALSE(agentOnTheBus(bus, before).empty());
    bus.emitPrepareForSleep(false);
    EXPECT_TRUE(within(std::chrono::seconds(3), [&] { return drcWrites(usb, good).size() == 2; }))
        << "the resume after the silent pass was not answered within 3 s";
    EXPECT_EQ(usb.requests(silent).size(), 2U);
    EXPECT_TRUE(running(agent));
    EXPECT_TRUE(endedCleanly(stopOnceIdle(agent, usb, {good, silent})));
}

}  // namespace
