// The utility on an X display of the guest's own: devices arrive while its window is open, and every
// other plug-in a click on the other radio cell changes the setting; all of it through the driver.
#include "UtilityCase.h"

#include "CaseSupport.h"
#include "installed/RadioCells.h"
#include "support/CommandOutput.h"
#include "support/ScreenWindow.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace rig {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDisplay = ":9";

bool within(std::chrono::milliseconds limit, const std::function<bool()>& holds)
{
    const auto until = Clock::now() + limit;
    while (!holds()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The agent the utility starts when it makes the login item: ended with the case.
void endAgentsOf(const Person& p)
{
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        char exe[PATH_MAX];
        const ssize_t n = ::readlink(("/proc/" + std::string(entry->d_name) + "/exe").c_str(), exe, sizeof exe - 1);
        struct stat info {};
        if (n <= 0 || ::stat(("/proc/" + std::string(entry->d_name)).c_str(), &info) != 0)
            continue;
        exe[n] = 0;
        if (std::string(exe) == kAgent && info.st_uid == (p.root ? 0 : p.uid))
            ::kill(pid, SIGTERM);
    }
    if (proc)
        ::closedir(proc);
}

// Xvfb on the guest's own display, and the utility's window on it, for the person at the seat.
struct OpenUtility {
    std::unique_ptr<SuiteProcess> xvfb, utility;
    std::optional<testsupport::ScreenWindow> window;
    std::string problem;  // empty once the window is up
};

std::unique_ptr<OpenUtility> openUtility(const Person& p, const std::string& log)
{
    auto open = std::make_unique<OpenUtility>();
    const std::string runtime = std::string("/tmp/rig-runtime-") + (p.root ? "root" : "user");
    ::mkdir(runtime.c_str(), 0700);
    if (!p.root)
        (void)!::chown(runtime.c_str(), p.uid, p.gid);
    ::setenv("DISPLAY", kDisplay, 1);
    Person server;
    server.root = true;
    // -noreset: the display looked for before the utility comes would otherwise reset as it leaves,
    // under a utility connecting just then.
    open->xvfb = std::make_unique<SuiteProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", kDisplay, "-nolisten", "tcp", "-noreset", "-screen", "0", "800x600x24"},
        server,
        std::vector<std::string>{}, "/tmp/rig-xvfb.log");
    // Waited for while Xvfb runs: with many guests on few processors it takes tens of seconds to
    // come up. The bound only stops a server that hangs.
    const auto answers = [] { return testsupport::commandOutput({"xdotool", "getdisplaygeometry"}).has_value(); };
    within(300s, [&] { return !open->xvfb->running() || answers(); });
    if (!answers()) {
        open->problem = "no-display";
        return open;
    }
    open->utility = std::make_unique<SuiteProcess>(
        std::vector<std::string>{kUtility}, p,
        std::vector<std::string>{std::string("DISPLAY=") + kDisplay, "XDG_RUNTIME_DIR=" + runtime}, log);
    open->window = testsupport::ScreenWindow::find("VELQOR QLX-MV26 Utility", 60s);
    if (!open->window)
        open->problem = "no-window";
    return open;
}

}  // namespace

// The utility open while Tolvane runs, both with the login item: each arrival reaches both, and
// where the device offers no Loudness control both take the driver off, one after the other.
int utilityAndAgentCase(const std::string& name, bool root, int plugIns, bool declaresLoudness)
{
    const Person p = personFor(root);
    writeLoginItem(p, true);
    const std::string who = root ? "root" : "user";
    Figures f;
    const std::string agentLog = "/tmp/rig-" + name + "-agent-" + who + ".log";
    auto agent = startAgent(p, agentLog);
    const std::string log = "/tmp/rig-" + name + "-" + who + ".log";
    auto open = openUtility(p, log);
    if (!open->problem.empty()) {
        showLog(log);
        ++f.failures;
        agent->end();
        writeLoginItem(p, false);
        return verdict(name, root, f, open->problem);
    }
    UdevWatch watch;
    for (int i = 1; i <= plugIns; ++i) {
        PlugInPlan plan;
        plan.device.declaresLoudness = declaresLoudness;
        plan.device.loudnessAtPowerUp = 1;
        plan.awaitValue = 0;
        // Both programs' writes, and the driver bound again after the last of them.
        plan.whileIn = [&](const std::string&, const EmulatedQlxMv26&) { watch.waitQuiet(1500ms, 10s); };
        const PlugInResult r = plugIn(watch, plan, i);
        describe(r, i);
        bool ok = r.added && r.removed && r.writes > 0 && r.finalValue == 0 && r.cardAtEnd &&
                  std::all_of(r.writtenBytes.begin(), r.writtenBytes.end(), [](std::uint8_t b) { return b == 0; });
        if (declaresLoudness)
            ok = ok && r.cardFlaps == 0 && r.detaches == 0;
        count(f, r, 0, ok);
    }
    const bool alive = open->utility->running() && agent->running();
    if (!open->utility->end() || !agent->end() || !alive) {
        ++f.failures;
        showLog(log);
        showLog(agentLog);
    }
    endAgentsOf(p);
    writeLoginItem(p, false);
    return verdict(name, root, f, alive ? "" : "a-program-died");
}

int utilityCase(bool root, int plugIns)
{
    const Person p = personFor(root);
    writeLoginItem(p, false);
    const std::string who = root ? "root" : "user";
    Figures f;
    const std::string log = "/tmp/rig-utility-" + who + ".log";
    auto open = openUtility(p, log);
    if (!open->problem.empty()) {
        std::printf("rig-utility: %s\n", open->problem.c_str());
        showLog(log);
        ++f.failures;
        return verdict("utility", root, f, open->problem);
    }
    UdevWatch watch;
    const auto& window = open->window;
    SuiteProcess& utility = *open->utility;
    std::uint8_t wanted = 1;  // no login item yet
    std::vector<testsupport::RadioCell> cells;  // found once: the window does not change its layout
    int clicks = 0, clicksWritten = 0;
    for (int i = 1; i <= plugIns; ++i) {
        const std::uint8_t atArrival = wanted;
        bool clickReached = false;
        PlugInPlan plan;
        plan.device.loudnessAtPowerUp = std::uint8_t(1 - wanted);
        if (i % 2 == 0) {
            plan.whileIn = [&](const std::string&, const EmulatedQlxMv26& device) {
                within(10s, [&] {
                    if (cells.size() == 2)
                        return true;
                    const auto picture = window->photograph();
                    cells = picture ? testsupport::findRadioCells(*picture) : cells;
                    return cells.size() == 2;
                });
                if (cells.size() != 2) {
                    std::printf("rig-utility: found %zu radio cells\n", cells.size());
                    return;
                }
                // Column 0 makes the login item (DRC byte 0), column 1 takes it away (byte 1).
                const std::uint8_t next = std::uint8_t(1 - wanted);
                ++clicks;
                window->click(cells[next].x, cells[next].y);
                clickReached = within(10s, [&] { return device.loudness() == next; });
                clicksWritten += clickReached;
                wanted = next;
                watch.waitQuiet(350ms, 6s);
            };
        }
        const PlugInResult r = plugIn(watch, plan, i);
        describe(r, i);
        const bool ok = r.added && r.removed && r.writes > 0 && !r.writtenBytes.empty() &&
                        r.writtenBytes.front() == atArrival && r.finalValue == wanted && r.cardFlaps == 0 &&
                        r.detaches == 0 && (i % 2 == 1 || clickReached);
        count(f, r, wanted, ok);
    }
    const bool alive = utility.running();
    if (!utility.end() || !alive) {
        ++f.failures;
        showLog(log);
    }
    endAgentsOf(p);
    writeLoginItem(p, false);
    char extra[64];
    std::snprintf(extra, sizeof extra, "clicks-written=%d/%d", clicksWritten, clicks);
    return verdict("utility", root, f, extra);
}

}  // namespace rig
