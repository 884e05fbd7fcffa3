// The real backends of one process, made on first use and kept until it exits.
#pragma once

#include <host/DescriptorWatcher.h>
#include <platform/Runtime.h>

namespace platform::host {

// `loop` is the program's main loop; it must outlive the backends.
Runtime& makeLinuxRuntime(backend::EventLoop& loop, DescriptorWatcher& watcher);

}  // namespace platform::host
