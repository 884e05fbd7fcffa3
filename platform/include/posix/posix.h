// kill and sleep, through the platform so that tests never signal a real process or really wait.
#pragma once

#include <sys/types.h>

namespace posix {
int kill(pid_t pid, int signal);
unsigned int sleep(unsigned int seconds);
}  // namespace posix
