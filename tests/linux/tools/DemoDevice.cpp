// The suite without the device, for scripts/demo.sh: runs a program (the utility) beside an emulated
// QLX-MV26 and a mock logind on a private system bus, prints each request the device receives as it
// happens, and takes commands from the terminal: plug, unplug, resume, and a click on either button.
// Run it under umockdev's preload, in a PID namespace of its own; the programs inherit both.
#include "EmulatedUsb.h"
#include "installed/RadioCells.h"
#include "support/ChildProcess.h"
#include "support/PrivateSystemBus.h"
#include "support/ScreenWindow.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using emulation::ControlRecord;
using emulation::DeviceId;
using emulation::DeviceSpec;
using emulation::EmulatedUsb;

constexpr char kWindowTitle[] = "VELQOR QLX-MV26 Utility";
constexpr char kHelp[] =
    "commands (then Enter):  p  plug in a QLX-MV26 (held by the audio driver, with its Loudness control)\n"
    "                        n  plug in one without that control (each write steps the driver aside)\n"
    "                        u  unplug the last one plugged in     r  resume from suspend\n"
    "                        off / on  click \"DRC off\" / \"DRC on\" in the window     q  quit\n"
    "Closing the window or Ctrl-C ends the demo and everything it started.\n";

const auto kStart = std::chrono::steady_clock::now();
std::mutex printing;

void say(const std::string& text)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
    const std::lock_guard lock(printing);
    std::printf("%7.3f  %s\n", seconds, text.c_str());
    std::fflush(stdout);
}

// Whether one of the process's threads waits in a read from a socket: under umockdev's preload, the
// program that sent a request waits there for its answer, while one merely holding the file sits in
// its main loop's poll.
bool waitsForAnAnswer(const fs::path& process)
{
    std::error_code error;
    for (const auto& task : fs::directory_iterator(process / "task", error)) {
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        if (syscall >> number && (number == SYS_read || number == SYS_recvfrom || number == SYS_recvmsg))
            return true;
    }
    return false;
}

// The program of this PID namespace that sent the request through `file`: among those that hold it
// open, the one waiting for the answer. A descriptor may name the file as it was before the
// emulation put its node in place ("(deleted)"); a terminal's name may repeat across instances of
// devpts, so those are told apart by inode.
std::string senderThrough(const fs::path& file)
{
    struct stat wanted {};
    const bool known = ::stat(file.c_str(), &wanted) == 0;
    const std::string replaced = file.string() + " (deleted)";
    std::vector<std::pair<std::string, bool>> holders;  // name, waiting
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid()))
            continue;
        std::error_code gone;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", gone)) {
            std::error_code unreadable;
            const std::string link = fs::read_symlink(fd.path(), unreadable).string();
            struct stat opened {};
            const bool same = known && ::stat(fd.path().c_str(), &opened) == 0 && opened.st_dev == wanted.st_dev &&
                              opened.st_ino == wanted.st_ino;
            if (!same && link != replaced)
                continue;
            holders.emplace_back(fs::read_symlink(process.path() / "exe", unreadable).filename().string(),
                                 waitsForAnAnswer(process.path()));
            break;
        }
    }
    if (std::count_if(holders.begin(), holders.end(), [](const auto& each) { return each.second; }) == 1)
        return std::find_if(holders.begin(), holders.end(), [](const auto& each) { return each.second; })->first;
    std::string names;
    for (const auto& [name, waiting] : holders)
        if (names.find(name) == std::string::npos)
            names += (names.empty() ? "" : " or ") + name;
    return names.empty() ? "a program that has gone" : names;
}

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char pair[4];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x ", byte);
        text += pair;
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

std::string drc(const std::vector<std::uint8_t>& data)
{
    if (data.size() != 1)
        return "?";
    return data[0] == 0 ? "\"DRC off\"" : data[0] == 1 ? "\"DRC on\"" : "?";
}

// The device as lsusb names it: bus/address.
std::string nameOf(const emulation::DeviceFiles& files)
{
    return files.node.parent_path().filename().string() + "/" + files.node.filename().string();
}

class Demo {
public:
    Demo()
    {
        usb_.observe([](DeviceId, const emulation::DeviceFiles& files, const ControlRecord& record) {
            told(files, record);
        });
        usb_.observeMixerWrites([](DeviceId, const emulation::DeviceFiles& files, long value, bool sent) {
            if (!sent)
                say(senderThrough(files.mixerNode) + " writes " + (value ? "\"DRC on\"" : "\"DRC off\"") +
                    " to the audio driver's Loudness control of " + nameOf(files) +
                    ": the driver already holds that value and sends the device nothing");
        });
    }

    DeviceId plug(bool loudness)
    {
        const DeviceId device = usb_.plug({.heldByAudioDriver = true, .masterLoudness = loudness});
        const std::string name = nameOf({usb_.nodeFile(device), {}});
        attached_.push_back(device);
        say("plugged in QLX-MV26 " + name + (loudness ? " (the audio driver offers its Loudness control)"
                                                     : " (no Loudness control: writes step the driver aside)"));
        return device;
    }

    void unplug()
    {
        if (attached_.empty()) {
            say("no QLX-MV26 is plugged in");
            return;
        }
        const DeviceId device = attached_.back();
        attached_.pop_back();
        usb_.unplug(device);
        say("unplugged QLX-MV26 " + nameOf({usb_.nodeFile(device), {}}));
    }

    void resume()
    {
        say("suspend and resume: logind sends PrepareForSleep(true), then PrepareForSleep(false)");
        bus_.emitPrepareForSleep(true);
        bus_.emitPrepareForSleep(false);
    }

    void startLogind() { bus_.startLogind(); }

private:
    static void told(const emulation::DeviceFiles& files, const ControlRecord& record)
    {
        const bool set = record.setup[0] == 0x21 && record.setup[1] == 0x01;
        const std::vector<std::uint8_t> setup(record.setup.begin(), record.setup.end());
        std::string line;
        if (record.fromAudioDriver)
            line = senderThrough(files.mixerNode) + " via the audio driver's Loudness control -> " + nameOf(files) + ": ";
        else
            line = senderThrough(files.node) + " -> " + nameOf(files) + ": ";
        line += hex(setup) + (set ? "  data " : "  answer ") + hex(record.data) + "  " +
                (set ? "SET_CUR " : "GET_CUR ") + drc(record.data);
        say(line);
    }

    EmulatedUsb usb_;
    testsupport::PrivateSystemBus bus_;
    std::vector<DeviceId> attached_;
};

// A press on the radio cell, as a person would: the window is found and photographed from outside.
void click(int column)
{
    const auto window = testsupport::ScreenWindow::find(kWindowTitle, std::chrono::seconds(2));
    const auto picture = window ? window->photograph() : std::nullopt;
    const auto cells = picture ? testsupport::findRadioCells(*picture) : std::vector<testsupport::RadioCell>{};
    if (cells.size() != 2) {
        say("the window's two buttons cannot be seen (greyed out while no QLX-MV26 is plugged in?)");
        return;
    }
    say(std::string("click on ") + (column == 0 ? "\"DRC off\"" : "\"DRC on\""));
    window->click(cells[static_cast<std::size_t>(column)].x, cells[static_cast<std::size_t>(column)].y);
}

bool command(Demo& demo, const std::string& typed)
{
    if (typed == "p")
        demo.plug(true);
    else if (typed == "n")
        demo.plug(false);
    else if (typed == "u")
        demo.unplug();
    else if (typed == "r")
        demo.resume();
    else if (typed == "off")
        click(0);
    else if (typed == "on")
        click(1);
    else if (typed == "q")
        return false;
    else if (!typed.empty())
        std::fputs(kHelp, stdout);
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: demo_device PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    try {
        Demo demo;
        demo.startLogind();
        demo.plug(true);
        testsupport::ChildProcess program(std::vector<std::string>(argv + 1, argv + argc));
        say("started " + fs::path(argv[1]).filename().string());
        std::fputs(kHelp, stdout);
        std::fflush(stdout);
        bool reading = true;
        std::string pending;
        for (;;) {
            const timespec now{0, 0};
            if (sigtimedwait(&ending, nullptr, &now) > 0)
                break;
            if (testsupport::waitForExit(program.pid(), std::chrono::milliseconds(0))) {
                say(fs::path(argv[1]).filename().string() + " has ended: its window was closed");
                program.join(std::chrono::seconds(1));
                return 0;
            }
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (::poll(&input, reading ? 1 : 0, 50) <= 0)
                continue;
            char chunk[256];
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                reading = false;  // no terminal: the window alone ends the demo
                continue;
            }
            pending.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string typed = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!command(demo, typed)) {
                    program.stop();
                    return 0;
                }
            }
        }
        say("ending");
        program.stop();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "demo_device: %s\n", error.what());
        return 1;
    }
}
