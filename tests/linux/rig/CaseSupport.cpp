/*
 * Prepares the machine around a case and turns what its plug-ins did into printed figures and an
 * exit code. A case picks a Person, writes or removes that person's login item and starts the
 * agent. It then hands each PlugInResult to count, which adds to the caller's Figures, and verdict
 * prints the totals and returns 0 or 1. The setup steps change the machine itself (home folders,
 * /run, loaded kernel modules), so they need root, and what one case leaves behind is there for
 * the next.
 */
#include "CaseSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <libudev.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#ifndef QLX_RIG_INSTALLDIR
#error "QLX_RIG_INSTALLDIR names the install folder"
#endif

namespace rig {

using namespace std::chrono_literals;

// Must stay above the two paths built from it: within one source file, globals are initialised in
// the order they are defined.
const std::string kInstallDir = QLX_RIG_INSTALLDIR;
const std::string kAgent = kInstallDir + "/Tolvane.app/Tolvane";
const std::string kUtility = kInstallDir + "/QLX-MV26Utility.app/QLX-MV26Utility";

Person desktopUser()
{
    Person p;
    if (const group* audio = ::getgrnam("audio"))
        p.groups.push_back(audio->gr_gid);
    // userCanOpen replaces the whole group list with this one, so a group not named here is not
    // held. A system without an audio group just leaves that entry out.
    p.groups.push_back(p.gid);
    return p;
}

Person personFor(bool root)
{
    Person p = desktopUser();
    p.root = root;
    return p;
}

// The agent's login item, as the utility writes it.
void writeLoginItem(const Person& p, bool present)
{
    const std::string home = p.root ? "/root" : p.home;
    const std::string folder = home + "/.config/autostart";
    const std::string file = folder + "/Tolvane.desktop";
    if (!present) {
        ::unlink(file.c_str());
        return;
    }
    ::mkdir((home + "/.config").c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // owner changes.
    std::ofstream(file) << "[Desktop Entry]\nType=Application\nVersion=1.5\nName=Tolvane\nExec=\"" << kAgent
                        << "\"\nTryExec=" << kAgent << "\nNoDisplay=true\n";
    if (!p.root) {
        (void)!::chown((home + "/.config").c_str(), p.uid, p.gid);
        (void)!::chown(folder.c_str(), p.uid, p.gid);
        (void)!::chown(file.c_str(), p.uid, p.gid);
    }
}

bool run(const char* command)
{
    // system() returns a wait status, not an exit code: a command that exits with 3, dies by a
    // signal or cannot be started gives false.
    const int status = std::system(command);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

DriverHeldBack::DriverHeldBack()
{
    ::mkdir("/run/modprobe.d", 0755);
    // A blacklist line stops loading by device alias only; modprobe with the module's own name
    // still works, and lateDriverCase relies on that.
    std::ofstream("/run/modprobe.d/qlx-rig.conf") << "blacklist snd_usb_audio\n";
    run("udevadm control --reload");
    // The last card of an earlier case may still be on its way out; until then the module is busy.
    for (int i = 0; i < 100 && ::access("/sys/module/snd_usb_audio", F_OK) == 0; ++i) {
        run("modprobe -r snd_usb_audio 2>/dev/null");
        std::this_thread::sleep_for(100ms);
    }
    held_ = ::access("/sys/module/snd_usb_audio", F_OK) != 0;
    if (!held_)
        std::printf("rig: snd-usb-audio could not be taken out of the kernel\n");
}

DriverHeldBack::~DriverHeldBack()
{
    ::unlink("/run/modprobe.d/qlx-rig.conf");
    run("udevadm control --reload && modprobe snd_usb_audio");
}

// Asks the kernel by really opening the node as that user, so groups and ACLs both count. It takes
// a child process because the dropped ids could not be taken back.
bool userCanOpen(const Person& p, const std::string& path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // The user id goes last: after setuid the process may no longer change its groups.
        if (::setgroups(p.groups.size(), p.groups.data()) != 0 || ::setgid(p.gid) != 0 || ::setuid(p.uid) != 0)
            ::_exit(2);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}


Tags tagsOf(const std::string& syspath)
{
    Tags t;
    ::udev* u = udev_new();
    // A syspath that is already gone gives null, and the caller gets no tag and an empty devnode.
    if (udev_device* d = udev_device_new_from_syspath(u, syspath.c_str())) {
        for (udev_list_entry* e = udev_device_get_tags_list_entry(d); e; e = udev_list_entry_get_next(e))
            t.uaccess = t.uaccess || std::string(udev_list_entry_get_name(e)) == "uaccess";
        // The string belongs to the device, so it is copied before the unref.
        if (const char* node = udev_device_get_devnode(d))
            t.devnode = node;
        udev_device_unref(d);
    }
    udev_unref(u);
    return t;
}


// Minimum, median and maximum. With an even number of values the upper middle one is taken: 40,
// 10, 30, 20 gives "10/30/40".
static std::string spread(std::vector<double> values)
{
    if (values.empty())
        return "-";
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.0f/%.0f/%.0f", values.front(), values[values.size() / 2], values.back());
    return text;
}

void describe(const PlugInResult& r, int number)
{
    std::string bytes;
    // Bytes are joined without a separator, so a write of 0 and then 1 shows as [01].
    for (std::uint8_t b : r.writtenBytes)
        bytes += std::to_string(b);
    const auto ms = [&](const std::optional<Clock::time_point>& from, const std::optional<Clock::time_point>& to) {
        return from && to ? std::to_string(long(millisecondsBetween(*from, *to))) : std::string("-");
    };
    std::printf("rig-plug %d: added=%d writes=%d bytes=[%s] value=%d add->write=%sms control->write=%sms "
                "add->control=%sms accessible->write=%sms flaps=%d detaches=%d card=%d removed=%d\n",
                number, r.added, r.writes, bytes.c_str(), r.finalValue, ms(r.usbAdd, r.write).c_str(),
                ms(r.controlAdd, r.write).c_str(), ms(r.usbAdd, r.controlAdd).c_str(), ms(r.controlAccessible, r.write).c_str(), r.cardFlaps, r.detaches,
                r.cardAtEnd, r.removed);
    std::fflush(stdout);
}

void printEvents(const PlugInResult& r, const char* prefix)
{
    // Times are printed relative to the USB add, so without one there is no zero point.
    if (!r.usbAdd)
        return;
    for (const UdevEvent& e : r.events)
        std::printf("%s %+7.0fms %-6s %-7s %-6s %s %s\n", prefix, millisecondsBetween(*r.usbAdd, e.at),
                    e.fromKernel ? "kernel" : "udev", e.action.c_str(),
                    e.subsystem.c_str(), e.sysname.c_str(), e.driver.c_str());
    for (const SeenRequest& q : r.requests) {
        std::printf("%s %+7.0fms", prefix, millisecondsBetween(*r.usbAdd, q.at));
        for (std::uint8_t b : q.setup)
            std::printf(" %02x", b);
        for (std::uint8_t b : q.data)
            std::printf(" +%02x", b);
        std::printf("%s\n", q.answered ? "" : " (unanswered)");
    }
}

void count(Figures& f, const PlugInResult& r, std::uint8_t wanted, bool ok)
{
    ++f.plugIns;
    if (r.writes > 0)
        ++f.written;
    // The count is tested first because back() on an empty vector is undefined.
    const bool right = r.writes > 0 && r.finalValue == wanted && r.writtenBytes.back() == wanted;
    if (right)
        ++f.right;
    f.flaps += r.cardFlaps;
    // Adds at most 1, so a plug-in with three flaps adds 3 above and 1 here.
    f.plugInsWithFlaps += r.cardFlaps > 0;
    f.detaches += r.detaches;
    f.cardBack += r.cardAtEnd;
    // Only plug-ins with both times give a sample, so the spread may cover fewer than all of them.
    if (r.usbAdd && r.write)
        f.addToWrite.push_back(millisecondsBetween(*r.usbAdd, *r.write));
    if (r.controlAdd && r.write)
        f.controlToWrite.push_back(millisecondsBetween(*r.controlAdd, *r.write));
    if (r.controlAccessible && r.write)
        f.accessibleToWrite.push_back(millisecondsBetween(*r.controlAccessible, *r.write));
    // Every plug-in's events and requests go to the console; rig.sh shows those of failed ones.
    printEvents(r, ok ? "rig-event" : "rig-failed-event");
    // The caller's ok alone decides failure; a wrong value counted above does not.
    f.failures += !ok;
}

// Passes only with zero failures, including those a case adds itself, such as for an agent that
// died.
int verdict(const std::string& name, bool root, const Figures& f, const std::string& extra)
{
    std::printf("rig-case %s as=%s plug-ins=%d written=%d/%d right-value=%d/%d card-flaps=%d (in %d plug-ins) "
                "detaches=%d card-at-end=%d/%d add->write-ms(min/median/max)=%s accessible->write-ms=%s "
                "control-event->write-ms=%s%s%s => %s\n",
                name.c_str(), root ? "root" : "user", f.plugIns, f.written, f.plugIns, f.right, f.plugIns, f.flaps,
                f.plugInsWithFlaps, f.detaches, f.cardBack, f.plugIns, spread(f.addToWrite).c_str(),
                spread(f.accessibleToWrite).c_str(), spread(f.controlToWrite).c_str(), extra.empty() ? "" : " ", extra.c_str(),
                f.failures == 0 ? "PASS" : "FAIL");
    std::fflush(stdout);
    return f.failures == 0 ? 0 : 1;
}

std::unique_ptr<SuiteProcess> startAgent(const Person& p, const std::string& log)
{
    auto agent = std::make_unique<SuiteProcess>(std::vector<std::string>{kAgent}, p, std::vector<std::string>{}, log);
    std::this_thread::sleep_for(1s);  // its launch pass, with no device present
    return agent;
}

void showLog(const std::string& log)
{
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line))
        std::printf("rig-log %s\n", line.c_str());
}


}  // namespace rig
