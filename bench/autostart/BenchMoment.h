// When a bench ran, under what load and on how many processors: its figures move with the machine's
// other work, so each run says so.
#pragma once

#include <string>

namespace bench {

// "2026-12-19 10:07:31 UTC, load average 3.1 4.0 5.2, on 11 of 15 processors"
std::string moment();

}  // namespace bench
