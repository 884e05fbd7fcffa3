// Median and 99th percentile of a set of latencies, and processor time per plug-in, one line each per program.
#pragma once

#include <chrono>
#include <string>
#include <vector>

void printLatencies(const std::string& who, std::vector<std::chrono::nanoseconds> latencies);

// This process's processor time so far (all its threads, the emulated bus's included, as in the bare one).
double processorSeconds();
void printProcessorTime(const std::string& who, double secondsPerPlugIn);
