// The agent's login-item query beside one pass of the bare reader over the same folder, in pairs in
// one process, with no preload: one query (as DeviceAdded asks it, on the agent's backends), then
// one bare pass, then the next pair with the two the other way round.
//
//     login_item_query_pairs [pairs per size, 41] [largest folder, 100000 entries]
//
// Whole processes taken in turns moved the ratio by a fifth to two fifths between runs of the same
// binaries: each turn saw the machine at another moment. Within a pair both see the same moment,
// so the per-pair ratio is the figure, and its quartiles show how firm it is. The order alternates
// because whichever goes second finds the caches warmed by the first.
#include "AgentWorld.h"
#include "AutostartEntries.h"
#include "BenchMoment.h"
#include "LoginItemRegistry.h"
#include "TemporaryHome.h"
#include "bare_autostart_pass.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>

namespace {

namespace fs = std::filesystem;

struct Sample {
    double cpu = 0;  // processor time of this thread, user and system, µs
    double wall = 0;  // µs
};

double threadCpuMicros()
{
    timespec at{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return static_cast<double>(at.tv_sec) * 1e6 + static_cast<double>(at.tv_nsec) / 1e3;
}

template <typename Work>
Sample timed(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuMicros();
    work();
    const double cpu = threadCpuMicros() - cpuStart;
    return {cpu, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count()};
}

// The value at fraction `at` (0.5 the median) of the sorted values, between neighbours.
double quantile(std::vector<double> values, double at)
{
    std::sort(values.begin(), values.end());
    const double position = at * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(position);
    const auto above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (position - static_cast<double>(below));
}

struct Spread {
    double suite;  // median of the queries
    double bare;   // median of the passes
    double ratio, low, high;  // median and quartiles of the per-pair ratios
};

Spread spreadOf(const std::vector<Sample>& suite, const std::vector<Sample>& bare, double Sample::*figure)
{
    std::vector<double> ours, floor, ratios;
    for (std::size_t i = 0; i < suite.size(); ++i) {
        ours.push_back(suite[i].*figure);
        floor.push_back(bare[i].*figure);
        ratios.push_back(bare[i].*figure > 0 ? suite[i].*figure / (bare[i].*figure) : 0);
    }
    return {quantile(ours, 0.5), quantile(floor, 0.5), quantile(ratios, 0.5), quantile(ratios, 0.25),
            quantile(ratios, 0.75)};
}

// The median ratio of the pairs where the query went first (`queryFirst`) or second.
double orderRatio(const std::vector<Sample>& suite, const std::vector<Sample>& bare, bool queryFirst)
{
    std::vector<double> ratios;
    for (std::size_t i = queryFirst ? 0 : 1; i < suite.size(); i += 2)
        ratios.push_back(suite[i].cpu / bare[i].cpu);
    return ratios.empty() ? 0 : quantile(ratios, 0.5);
}

struct Row {
    int entries;
    int pairs;
    Spread cpu, wall;
    double queryFirst, bareFirst;
};

// `pairs` measured pairs after one unmeasured, which brings the folder into the page cache for both.
bool measure(const fs::path& folder, int entries, int pairs, Row& row)
{
    static char buffer[65536];
    std::vector<Sample> suite, bare;
    bool registered = false;
    long files = 0;
    const auto query = [&] { registered = agent::isEnableLoginItem(); };
    const auto pass = [&] {
        long bytes = 0;
        files = bare_autostart_pass(folder.c_str(), buffer, sizeof buffer, &bytes);
    };
    for (int i = -1; i < pairs; ++i) {
        Sample ours, floor;
        if (i % 2 == 0) {
            ours = timed(query);
            floor = timed(pass);
        } else {
            floor = timed(pass);
            ours = timed(query);
        }
        if (registered || files != entries) {
            std::fprintf(stderr, "%d entries: the query found the agent's entry or the bare pass read %ld files\n",
                         entries, files);
            return false;
        }
        if (i >= 0) {
            suite.push_back(ours);
            bare.push_back(floor);
        }
    }
    row = {entries, pairs, spreadOf(suite, bare, &Sample::cpu), spreadOf(suite, bare, &Sample::wall),
           orderRatio(suite, bare, true), orderRatio(suite, bare, false)};
    return true;
}

void printRows(const std::vector<Row>& rows)
{
    std::printf("%8s %6s %11s %11s %7s %15s %6s %6s %10s %10s %9s %9s %7s %15s\n", "entries", "pairs", "suite cpu",
                "bare cpu", "ratio", "quartiles", "q 1st", "b 1st", "suite/ent", "bare/ent", "suite", "bare",
                "ratio", "quartiles");
    const Row& empty = rows.front();
    for (const Row& row : rows) {
        const double entries = row.entries ? row.entries : 1;
        std::printf("%8d %6d %11.1f %11.1f %6.2fx %6.2f .. %5.2f %5.2fx %5.2fx", row.entries, row.pairs, row.cpu.suite,
                    row.cpu.bare, row.cpu.ratio, row.cpu.low, row.cpu.high, row.queryFirst, row.bareFirst);
        if (row.entries)
            std::printf(" %10.3f %10.3f", (row.cpu.suite - empty.cpu.suite) / entries,
                        (row.cpu.bare - empty.cpu.bare) / entries);
        else
            std::printf(" %10s %10s", "", "");
        std::printf(" %9.1f %9.1f %6.2fx %6.2f .. %5.2f\n", row.wall.suite, row.wall.bare, row.wall.ratio, row.wall.low,
                    row.wall.high);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // At least two, so that each order is taken.
    const int pairs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 41;
    // A smaller one leaves out the 100,000-entry row, which takes some 40 s.
    const int largest = argc > 2 ? std::atoi(argv[2]) : 100000;
    testsupport::TemporaryHome home;
    bench::setDesktopEnvironment();
    bench::AgentWorld world;
    const fs::path folder = home.autostart();
    fs::create_directories(folder);

    // The empty folder's query takes some 10 µs, so it gets many more pairs; the largest folder's
    // some 2 s a pair, so fewer, which keeps that row under a minute.
    struct Size {
        int entries;
        int pairs;
    };
    const Size sizes[] = {{0, pairs * 25}, {1000, pairs}, {10000, pairs}, {100000, std::max(2, pairs / 2)}};
    const std::string started = bench::moment();
    std::vector<Row> rows;
    std::vector<double> seconds;
    int made = 0;
    for (const Size& size : sizes) {
        if (size.entries > largest)
            break;
        const auto start = std::chrono::steady_clock::now();
        bench::writeUnrelatedEntries(folder, made, size.entries);
        made = size.entries;
        Row row{};
        if (!measure(folder, size.entries, size.pairs, row))
            return 1;
        rows.push_back(row);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("from %s to %s\n", started.c_str(), bench::moment().c_str());
    std::printf("the agent's login-item query beside a bare C pass over the same folder, in pairs in one process, "
                "no preload, the order alternating\n"
                "processor time of this thread in µs, median of the pairs; ratio: median of the per-pair ratios, "
                "with their quartiles and the median of the pairs where the query (q) or the bare pass (b) went "
                "first; per entry: above the empty folder; then wall time the same way\n");
    printRows(rows);
    std::printf("each row took");
    for (std::size_t i = 0; i < rows.size(); ++i)
        std::printf(" %.1f s (%d)", seconds[i], rows[i].entries);
    std::printf(", with writing its entries\n");
    std::printf("goal: the processor-time ratio <= 1.20x at every size, the suite's time per entry flat from 1000 "
                "to 100000\n");
    return 0;
}
