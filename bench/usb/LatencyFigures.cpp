/*
 * Turns raw latencies and processor seconds into single printed lines, with names padded to one
 * width so that the lines of several programs align.
 */
#include "LatencyFigures.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

void printLatencies(const std::string& who, std::vector<std::chrono::nanoseconds> latencies)
{
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double fraction) {
        // Rounds to the nearest rank: with 200 latencies, 0.5 gives 0.5 * 199 + 0.5 = 100, and
        // 0.99 gives 197.51, cut to index 197.
        const auto index = static_cast<std::size_t>(fraction * static_cast<double>(latencies.size() - 1) + 0.5);
        return std::chrono::duration<double, std::micro>(latencies[index]).count();
    };
    std::printf("%-28s plug-ins %3zu   median %8.1f us   p99 %8.1f us\n", who.c_str(), latencies.size(), at(0.5),
                at(0.99));
}

double processorSeconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

void printProcessorTime(const std::string& who, double secondsPerPlugIn)
{
    std::printf("%-28s processor time per plug-in %8.1f us\n", who.c_str(), secondsPerPlugIn * 1e6);
}
