// Bundles on the real system: started detached by openFile, found in /proc, ended by a signal.
#include "support/ChildProcess.h"
#include "support/TemporaryHome.h"

#include "session/LinuxProcess.h"
#include "session/LinuxWorkspace.h"
#include "loop/PollEventLoop.h"
#include <platform/Runtime.h>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::backend::LaunchedApplication;
using platform::host::LinuxProcess;
using platform::host::LinuxWorkspace;
using platform::host::PollEventLoop;
using testsupport::TemporaryHome;
using testsupport::makeBundle;
using testsupport::readFile;

// What the probe wrote about itself; waits until it has written `until`.
std::string probeReport(const fs::path& report, const std::string& until)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Running out of time is not an error here: the caller gets whatever was written so far, and
    // its own check fails with that text.
    while (readFile(report).find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return readFile(report);
}

// Records are compared with the canonical path, so a home reached through a symbolic link still
// matches. fs::canonical throws for a missing path, so the bundle folder itself must still exist
// when this is called.
std::vector<LaunchedApplication> recordsOf(LinuxWorkspace& workspace, const fs::path& bundle)
{
    std::vector<LaunchedApplication> found;
    for (const auto& each : workspace.launchedApplications())
        if (each.path == fs::canonical(bundle).string())
            found.push_back(each);
    return found;
}

// Sets the report path in the environment before anything is started, since the probe inherits it.
// The order of the members matters: the constructor body needs the home, and the workspace holds
// on to the loop, so it is built after the loop and destroyed before it.
struct Session {
    Session()
    {
        // The programs run with these signals blocked for their loop; what they start must not.
        platform::runtime();
        ::setenv("QLX_PROBE_REPORT", report().c_str(), 1);
    }
    ~Session() { ::unsetenv("QLX_PROBE_REPORT"); }
    fs::path report() const { return home.root() / "report"; }

    TemporaryHome home;
    PollEventLoop loop;
    LinuxWorkspace workspace{loop};
};

TEST(LinuxWorkspace, OpenFileStartsTheBundleDetachedAndASignalEndsItCleanly)
{
    // Each signal gets its own home and so an empty report; text from the first run cannot satisfy
    // the checks of the second.
    for (const int signal : {SIGTERM, SIGINT}) {
        Session session;
        const fs::path bundle =
            makeBundle(session.home.root() / "Applications" / "VELQOR QLX-MV26 Utility", "Probe", QLX_SESSION_PROBE);
        // A descriptor of ours without close-on-exec, which the program must still not get.
        const int stray = ::open("/dev/null", O_RDONLY);

        ASSERT_TRUE(session.workspace.openFile(bundle.string())) << signal;
        ::close(stray);
        // The checks below all read this one snapshot, so the probe must have written its pid,
        // descriptor and signal mask lines by the time " bundle " appears.
        const std::string seen = probeReport(session.report(), " bundle ");
        std::smatch started;
        ASSERT_TRUE(std::regex_search(seen, started, std::regex("pid (\\d+) started sid (\\d+) parent (\\d+) cwd (\\S+)")))
            << seen;
        const pid_t pid = std::stoi(started[1]);
        EXPECT_EQ(std::stoi(started[2]), ::getsid(pid)) << "a session of its own";
        // Being in another session, the program does not get the signals a terminal sends to the
        // test's session.
        EXPECT_NE(::getsid(pid), ::getsid(0));
        EXPECT_NE(std::stoi(started[3]), ::getpid()) << "not our child";
        EXPECT_EQ(started[4], "/");
        // The newline right after the third entry makes the list exact: the stray descriptor, had
        // it been inherited, would follow as a further entry and break the match.
        EXPECT_NE(seen.find("fds 0=/dev/null;1=/dev/null;2=/dev/null;\n"), std::string::npos) << seen;
        // An empty mask also matters for the end of this test: a blocked SIGTERM or SIGINT would
        // stay pending and the kill below would have no effect.
        EXPECT_NE(seen.find("blocked 0000000000000000\n"), std::string::npos) << seen;
        EXPECT_NE(seen.find(" bundle " + bundle.string() + "\n"), std::string::npos) << seen;

        const auto records = recordsOf(session.workspace, bundle);
        ASSERT_EQ(records.size(), 1u);
        // The pid the workspace finds has to be the one the probe reported for itself.
        EXPECT_EQ(records[0].pid, pid);
        // Running already: not started a second time.
        EXPECT_TRUE(session.workspace.openFile(bundle.string() + "/"));
        // The slash at the end must not make it look like another bundle; a second start would
        // show up here as a second record.
        EXPECT_EQ(recordsOf(session.workspace, bundle).size(), 1u);

        EXPECT_EQ(LinuxProcess().kill(pid, signal), 0);
        EXPECT_TRUE(testsupport::waitForExit(pid, std::chrono::seconds(10)));
        // The probe writes this line itself on its way out, so a death by the signal's default
        // action would leave the report without it.
        EXPECT_NE(probeReport(session.report(), "terminated").find("terminated 0\n"), std::string::npos);
        EXPECT_TRUE(recordsOf(session.workspace, bundle).empty());
        // With WNOHANG, 0 would mean a running child and the pid itself a zombie just reaped; -1
        // says that it was no child of ours to collect.
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    }
}

TEST(LinuxWorkspace, AProgramWhoseFileWasDeletedWhileRunningIsStillItsBundles)
{
    Session session;
    const fs::path bundle = makeBundle(session.home.root() / "Install", "Probe", QLX_SESSION_PROBE);
    ASSERT_TRUE(session.workspace.openFile(bundle.string()));
    // Nothing waits between the start and this search, so openFile may return only once the
    // program can be found under its bundle.
    const auto records = recordsOf(session.workspace, bundle);
    ASSERT_EQ(records.size(), 1u);
    // From here on, the kernel shows the program's /proc exe link with " (deleted)" after the
    // path, while the process runs on. The bundle folder stays, as recordsOf needs it.
    fs::remove(bundle / "Probe");
    EXPECT_EQ(recordsOf(session.workspace, bundle).size(), 1u);
    ::kill(records[0].pid, SIGTERM);
    EXPECT_TRUE(testsupport::waitForExit(records[0].pid, std::chrono::seconds(10)));
}

TEST(LinuxWorkspace, WhatIsNoStartableBundleIsNotOpened)
{
    Session session;
    const fs::path root = session.home.root();
    // This one could be started but is never passed to openFile; the last check uses it to show
    // that no refused path led to another bundle being opened.
    const fs::path good = makeBundle(root / "a", "Probe", QLX_SESSION_PROBE);
    const fs::path plain = root / "b" / "Probe";
    fs::create_directories(plain.parent_path());
    fs::copy_file(QLX_SESSION_PROBE, plain);
    const fs::path empty = root / "c" / "Probe.app";
    fs::create_directories(empty);
    const fs::path notExecutable = makeBundle(root / "d", "Probe", QLX_SESSION_PROBE);
    // Reading and writing are left, so the file is there under the right name and only the
    // permission to run it is missing.
    fs::permissions(notExecutable / "Probe", fs::perms::owner_read | fs::perms::owner_write);
    // The program in here can run, but it is called Other, while Probe.app has to hold one called
    // Probe.
    const fs::path misnamed = root / "e" / "Probe.app";
    fs::create_directories(misnamed);
    fs::copy_file(QLX_SESSION_PROBE, misnamed / "Other");

    for (const fs::path& path : {root / "missing" / "Probe.app", plain, plain.parent_path(), empty, notExecutable, misnamed}) {
        EXPECT_FALSE(session.workspace.openFile(path.string())) << path;
    }
    EXPECT_TRUE(readFile(session.report()).empty());
    EXPECT_TRUE(recordsOf(session.workspace, good).empty());
}

TEST(LinuxWorkspace, AProgramOutsideABundleHasItsFolderAsBundlePathAndIsNotListed)
{
    Session session;
    const fs::path folder = session.home.root() / "loose";
    fs::create_directories(folder);
    fs::copy_file(QLX_SESSION_PROBE, folder / "Probe");
    // Started directly and not through openFile, so it is a child of the test; it still inherits
    // the report path that Session set.
    testsupport::ChildProcess probe({(folder / "Probe").string()});
    const std::string seen = probeReport(session.report(), " bundle ");
    EXPECT_NE(seen.find(" bundle " + folder.string() + "\n"), std::string::npos) << seen;
    for (const auto& each : session.workspace.launchedApplications())
        EXPECT_NE(each.pid, probe.pid());
    // Still busy launching, a windowless program dies of SIGTERM's default action; either way it ends.
    const int status = probe.stop();
    // stop() returns the raw wait status: 0 is an exit with code 0. If SIGKILL had been needed it
    // would return -1, which fits neither half of this condition.
    EXPECT_TRUE(status == 0 || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)) << status;
}

TEST(LinuxWorkspace, FileExistsFollowsLinks)
{
    Session session;
    const fs::path root = session.home.root();
    testsupport::writeFile(root / "file", "x");
    fs::create_symlink(root / "file", root / "link");
    fs::create_symlink(root / "nothing", root / "dangling");
    // The dangling link is the telling row: the link itself is there, but its target is not, so
    // the answer is false. Folders count as existing, and an empty path does not.
    const struct {
        fs::path path;
        bool exists;
    } rows[] = {{root / "file", true}, {root, true}, {root / "link", true}, {root / "dangling", false},
                {root / "nothing", false}, {"", false}};
    for (const auto& row : rows)
        EXPECT_EQ(session.workspace.fileExists(row.path.string()), row.exists) << row.path;
}

}  // namespace
