// The real Tolvane bundle in a temporary home, on a private system bus with a mock logind: it joins
// the bus for wakes, lives through sleeps, resumes and a restarting logind or no bus at all, and a
// SIGTERM ends it through its ordinary way out.
#include "support/ChildProcess.h"
#include "support/PrivateSystemBus.h"
#include "support/TemporaryHome.h"

#include <host/XdgAutostartLoginItems.h>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::PrivateSystemBus;
using testsupport::TemporaryHome;

const fs::path kAgentBundle = fs::path(QLX_AGENT_EXECUTABLE).parent_path();

template <typename Done>
bool within(std::chrono::seconds limit, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool running(const ChildProcess& agent)
{
    return ::waitpid(agent.pid(), nullptr, WNOHANG) == 0;
}

bool endedCleanly(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(AgentEndToEnd, TheAgentFollowsLogindAndEndsCleanlyOnSigterm)
{
    for (const bool loginItem : {true, false}) {
        TemporaryHome home;
        if (loginItem) {
            ASSERT_TRUE(platform::host::XdgAutostartLoginItems().insertLast(kAgentBundle.string()));
        }
        PrivateSystemBus bus;
        bus.startLogind();
        const auto before = bus.connections();

        ChildProcess agent({QLX_AGENT_EXECUTABLE});
        // Its wake watch is a connection of its own on the bus.
        ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return bus.connections().size() > before.size(); }));
        bus.emitPrepareForSleep(true);
        bus.emitPrepareForSleep(false);
        bus.stopLogind();
        bus.startLogind();
        bus.emitPrepareForSleep(false);
        // A fault in handling any of that would have ended it by a signal by now, or will at SIGTERM.
        EXPECT_TRUE(running(agent)) << loginItem;
        EXPECT_TRUE(endedCleanly(agent.stop())) << loginItem;
    }
}

TEST(AgentEndToEnd, WithoutASystemBusTheAgentKeepsRunning)
{
    TemporaryHome home;
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string restore = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qlx-no-bus", 1);
    ChildProcess agent({QLX_AGENT_EXECUTABLE});
    // Nothing to wait for: it is still there a while later, or it is not.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(running(agent));
    EXPECT_TRUE(endedCleanly(agent.stop()));
    if (saved)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", restore.c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
