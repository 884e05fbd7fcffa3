/*
 * Builds one line from the clock, /proc/loadavg and the affinity mask, read afresh on each call.
 */
#include "BenchMoment.h"

#include <fstream>
#include <sstream>

#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace bench {

std::string moment()
{
    char when[32] = "";
    const time_t now = ::time(nullptr);
    tm utc{};
    ::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", ::gmtime_r(&now, &utc));
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::istringstream averages(load);
    std::string one, five, fifteen;
    // Takes the first three fields only; an unreadable file leaves all three empty.
    averages >> one >> five >> fifteen;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    // The first count is the processors the calling thread may use, so pinning lowers it.
    return std::string(when) + ", load average " + one + " " + five + " " + fifteen + ", on " +
           std::to_string(CPU_COUNT(&allowed)) + " of " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) +
           " processors";
}

}  // namespace bench
