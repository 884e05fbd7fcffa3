// Resident memory and idle wake-ups of the real Tolvane bundle beside a bare C program that only
// holds libusb hotplug and an sd-bus match on the same kind of poll loop. Both run in a temporary
// home on a private system bus with a mock logind, and are measured from /proc: each alone, then both
// at once, in three turns.
//
//     agent_footprint [idle seconds, 60] [--device]
//
// With --device both run under umockdev's preload beside one emulated QLX-MV26, which
// the agent writes at start (the bare program only counts its arrival).
#include "ChildProcess.h"
#include "EmulatedUsb.h"
#include "emulated_usb.h"
#include "PrivateSystemBus.h"
#include "TemporaryHome.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Sample {
    long rssKiB = 0;
    long pssKiB = 0;
    int threads = 0;
    long switches = 0;  // voluntary and involuntary, over every thread
    // PSS by what is mapped: the program's own file, anonymous memory (heap, stacks, the rest) and
    // the shared libraries, which are what moves with whatever else on the machine maps them.
    long ownPssKiB = 0, ownCodeRssKiB = 0, anonPssKiB = 0, libraryPssKiB = 0;
};

long fieldOf(const std::filesystem::path& file, const std::string& name)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    return -1;
}

// Adds up /proc/PID/smaps by mapping; `own` is the program's file.
void splitPss(const std::filesystem::path& smaps, const std::string& own, Sample& sample)
{
    std::ifstream in(smaps);
    std::string name;
    bool code = false;
    for (std::string line; std::getline(in, line);) {
        const auto firstSpace = line.find(' ');
        if (firstSpace != std::string::npos && line.find('-') < firstSpace) {
            // "start-end perms offset dev inode   pathname"
            std::istringstream header(line);
            std::string range, perms, offset, dev, inode;
            header >> range >> perms >> offset >> dev >> inode;
            std::getline(header >> std::ws, name);
            code = perms.find('x') != std::string::npos;
            continue;
        }
        const bool pss = line.rfind("Pss:", 0) == 0;
        if (!pss && !(code && name == own && line.rfind("Rss:", 0) == 0))
            continue;
        const long kib = std::stol(line.substr(4));
        if (!pss)
            sample.ownCodeRssKiB += kib;
        else if (name == own)
            sample.ownPssKiB += kib;
        else if (name.empty() || name[0] == '[')
            sample.anonPssKiB += kib;
        else
            sample.libraryPssKiB += kib;
    }
}

Sample sampleOf(pid_t pid, const std::string& program)
{
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    Sample sample;
    splitPss(proc / "smaps", program, sample);
    sample.rssKiB = fieldOf(proc / "status", "VmRSS");
    sample.pssKiB = fieldOf(proc / "smaps_rollup", "Pss");
    for (const auto& task : std::filesystem::directory_iterator(proc / "task")) {
        ++sample.threads;
        sample.switches += fieldOf(task.path() / "status", "voluntary_ctxt_switches") +
                           fieldOf(task.path() / "status", "nonvoluntary_ctxt_switches");
    }
    return sample;
}

}  // namespace

int main(int argc, char* argv[])
{
    const int idleSeconds = argc > 1 ? std::stoi(argv[1]) : 60;
    const bool withDevice = argc > 2 && std::string(argv[2]) == "--device";
    if (withDevice)
        emulated_usb_require_preload(argv);
    std::unique_ptr<emulation::EmulatedUsb> usb;
    if (withDevice) {
        usb = std::make_unique<emulation::EmulatedUsb>();
        usb->plug();
    }
    testsupport::TemporaryHome home;
    testsupport::PrivateSystemBus bus;
    bus.startLogind();

    struct Program {
        const char* label;
        std::string path;
        Sample settled, idle;
        int status = 0;
    };
    // Starts `group` at once and samples it past start-up (the bus handshake, the first pass over the
    // devices), then after the idle interval.
    const auto measure = [&](const std::vector<Program*>& group) {
        std::vector<std::unique_ptr<testsupport::ChildProcess>> running;
        for (Program* program : group)
            running.push_back(std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{program->path}));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        for (std::size_t i = 0; i < group.size(); ++i)
            group[i]->settled = sampleOf(running[i]->pid(), group[i]->path);
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        for (std::size_t i = 0; i < group.size(); ++i)
            group[i]->idle = sampleOf(running[i]->pid(), group[i]->path);
        for (std::size_t i = 0; i < group.size(); ++i)
            group[i]->status = running[i]->stop();
    };
    const auto report = [&](const char* setup, const Program& agent, const Program& bare) {
        std::printf("\n%s\n", setup);
        std::printf("%-26s %10s %10s %8s %14s %12s\n", "program", "VmRSS kB", "PSS kB", "threads", "wake-ups/min",
                    "SIGTERM");
        for (const Program* program : {&agent, &bare})
            std::printf("%-26s %10ld %10ld %8d %14.1f %12d\n", program->label, program->idle.rssKiB,
                        program->idle.pssKiB, program->idle.threads,
                        static_cast<double>(program->idle.switches - program->settled.switches) * 60.0 / idleSeconds,
                        program->status);
        std::printf("%-26s %10s %10s %10s %14s\n", "PSS kB of:", "own file", "code RSS*", "anonymous",
                    "libraries");
        for (const Program* program : {&agent, &bare})
            std::printf("%-26s %10ld %10ld %10ld %14ld\n", program->label, program->idle.ownPssKiB,
                        program->idle.ownCodeRssKiB, program->idle.anonPssKiB, program->idle.libraryPssKiB);
        std::printf("(* its own code, resident pages as mapped in, not shared out)\n");
        // What the agent's own build decides, apart from how many others map the libraries now.
        std::printf("agent - bare: PSS %+ld kB: own file %+ld, anonymous %+ld, libraries %+ld\n",
                    agent.idle.pssKiB - bare.idle.pssKiB, agent.idle.ownPssKiB - bare.idle.ownPssKiB,
                    agent.idle.anonPssKiB - bare.idle.anonPssKiB,
                    agent.idle.libraryPssKiB - bare.idle.libraryPssKiB);
        std::printf("agent / bare: VmRSS %.2fx, PSS %.2fx (goal: PSS <= 1.30x, and 0 idle wake-ups)\n",
                    static_cast<double>(agent.idle.rssKiB) / static_cast<double>(bare.idle.rssKiB),
                    static_cast<double>(agent.idle.pssKiB) / static_cast<double>(bare.idle.pssKiB));
    };

    std::printf("idle interval %d s, %s; wait status after SIGTERM in the last column\n", idleSeconds,
                withDevice ? "one emulated QLX-MV26 (umockdev preload in both)" : "no USB device");
    // PSS splits a shared library's pages among the processes that map them: run alone, each program
    // pays for all of its libraries; beside the other, for half of those they share. What else maps
    // them moves between one sample and the next, so the setups are taken in turns, which program
    // first alternating, and judged by the median of the turns' ratios.
    constexpr int kTurns = 3;
    std::vector<double> aloneRatios, besideRatios;
    const auto ratio = [](const Program& agent, const Program& bare) {
        return static_cast<double>(agent.idle.pssKiB) / static_cast<double>(bare.idle.pssKiB);
    };
    for (int turn = 0; turn < kTurns; ++turn) {
        std::printf("\n== turn %d of %d\n", turn + 1, kTurns);
        Program agentAlone{"Tolvane", QLX_AGENT, {}, {}}, bareAlone{"bare C: libusb + sd-bus", QLX_BARE_AGENT, {}, {}};
        if (turn % 2 == 0) {
            measure({&agentAlone});
            measure({&bareAlone});
        } else {
            measure({&bareAlone});
            measure({&agentAlone});
        }
        report(turn % 2 == 0 ? "each alone, the agent first:" : "each alone, the bare program first:", agentAlone,
               bareAlone);
        Program agentBeside{"Tolvane", QLX_AGENT, {}, {}}, bareBeside{"bare C: libusb + sd-bus", QLX_BARE_AGENT, {}, {}};
        measure({&agentBeside, &bareBeside});
        report("both at once:", agentBeside, bareBeside);
        aloneRatios.push_back(ratio(agentAlone, bareAlone));
        besideRatios.push_back(ratio(agentBeside, bareBeside));
    }
    const auto summary = [](const char* setup, std::vector<double> ratios) {
        std::sort(ratios.begin(), ratios.end());
        std::printf("agent / bare PSS, %s: %.2fx, the median of %zu turns (%.2f-%.2f)\n", setup,
                    ratios[ratios.size() / 2], ratios.size(), ratios.front(), ratios.back());
    };
    std::printf("\n");
    summary("each alone", aloneRatios);
    summary("both at once", besideRatios);
    std::printf("goal: <= 1.30x in both\n");
    return 0;
}
