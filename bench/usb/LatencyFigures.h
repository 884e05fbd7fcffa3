// Median and 99th percentile of a set of latencies, printed one line per program.
#pragma once

#include <chrono>
#include <string>
#include <vector>

void printLatencies(const std::string& who, std::vector<std::chrono::nanoseconds> latencies);
