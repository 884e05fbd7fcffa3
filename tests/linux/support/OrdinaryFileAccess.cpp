#include "OrdinaryFileAccess.h"

#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace emulation {

namespace {

constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Effective capabilities are per thread; the raw calls change only this one's.
bool setEffective(bool withOverrides)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    if (withOverrides)
        data[0].effective |= data[0].permitted & kOverrides;
    else
        data[0].effective &= ~kOverrides;
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

OrdinaryFileAccess::OrdinaryFileAccess()
{
    if (geteuid() != 0)
        return;
    // access(2) would otherwise give root its permitted capabilities back for the check.
    securebits_ = prctl(PR_GET_SECUREBITS);
    if (securebits_ < 0 || prctl(PR_SET_SECUREBITS, securebits_ | SECBIT_NO_SETUID_FIXUP) != 0 ||
        !setEffective(false))
        throw std::runtime_error("could not give up root's file access");
    dropped_ = true;
}

OrdinaryFileAccess::~OrdinaryFileAccess()
{
    if (!dropped_)
        return;
    setEffective(true);
    prctl(PR_SET_SECUREBITS, securebits_);
}

}  // namespace emulation
