/* The floor for reading an autostart folder: open and read every *.desktop file in it, nothing else.
 *
 *     bare_autostart_reader <folder> <runs>
 *
 * Prints the median time of one pass over the folder in microseconds, the median processor time
 * (user and system) of one pass, the files and bytes of a pass, and the time and processor time of
 * all the passes together. */
#define _GNU_SOURCE
#include "bare_autostart_pass.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long now_ns(void)
{
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (long long)at.tv_sec * 1000000000LL + at.tv_nsec;
}

static long long cpu_ns(void)
{
    struct timespec at;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &at);
    return (long long)at.tv_sec * 1000000000LL + at.tv_nsec;
}

static int compare(const void* a, const void* b)
{
    const long long x = *(const long long*)a, y = *(const long long*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <folder> <runs>\n", argv[0]);
        return 2;
    }
    const int runs = atoi(argv[2]);
    long long* times = calloc((size_t)(runs > 0 ? runs : 1), sizeof *times);
    long long* cpu = calloc((size_t)(runs > 0 ? runs : 1), sizeof *cpu);
    static char buffer[65536];
    long files = 0, bytes = 0;
    long long total = 0, totalCpu = 0;
    for (int run = 0; run < runs; ++run) {
        files = bytes = 0;
        const long long start = now_ns();
        const long long cpuStart = cpu_ns();
        files = bare_autostart_pass(argv[1], buffer, sizeof buffer, &bytes);
        if (files < 0)
            return 1;
        times[run] = now_ns() - start;
        cpu[run] = cpu_ns() - cpuStart;
        total += times[run];
        totalCpu += cpu[run];
    }
    qsort(times, (size_t)runs, sizeof *times, compare);
    qsort(cpu, (size_t)runs, sizeof *cpu, compare);
    printf("%.1f %.1f %ld %ld %.1f %.1f\n", (double)times[runs / 2] / 1000.0, (double)cpu[runs / 2] / 1000.0, files,
           bytes, (double)total / 1000.0, (double)totalCpu / 1000.0);
    free(times);
    free(cpu);
    return 0;
}
