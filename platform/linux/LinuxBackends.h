// The real backends of one process, made on first use and kept until it exits.
#pragma once

#include "loop/DescriptorWatcher.h"
#include <platform/Runtime.h>

namespace platform::host {

// What a window program brings in place of the windowless stand-ins.
struct WindowServices {
    backend::UserInterface& ui;
    backend::PrivilegeService& privileges;
};

// `loop` is the program's main loop and `window` (null for a windowless program) its windows and
// rights; they must outlive the backends.
Runtime& makeLinuxRuntime(backend::EventLoop& loop, DescriptorWatcher& watcher,
                          const WindowServices* window = nullptr);

}  // namespace platform::host
