/*
 * Wraps one EmulatedUsb bus in a heap-allocated handle, so that C code can plug, unplug and time
 * requests through plain functions. The preload check may replace the whole process image, which
 * loses anything done before it.
 */
#include "EmulatedUsb.h"
#include "emulated_usb.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

struct emulated_usb {
    emulation::EmulatedUsb bus;
};

void emulated_usb_require_preload(char** argv)
{
    // Asked before any testbed exists, umockdev itself cannot tell yet.
    const char* preloaded = std::getenv("LD_PRELOAD");
    if (preloaded && std::strstr(preloaded, "libumockdev-preload"))
        return;
    // The new value contains the name searched for above, so the restarted process returns there
    // and does not restart again.
    setenv("LD_PRELOAD", QLX_UEVENT_SHIM ":libumockdev-preload.so.0", 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
    execv("/proc/self/exe", argv);
    std::perror("could not start again under umockdev's preload");
    std::exit(1);
}

emulated_usb* emulated_usb_new(void)
{
    return new emulated_usb;
}

void emulated_usb_free(emulated_usb* usb)
{
    delete usb;
}

int emulated_usb_plug_qlx(emulated_usb* usb)
{
    return usb->bus.plug();
}

void emulated_usb_unplug(emulated_usb* usb, int device)
{
    usb->bus.unplug(device);
}

int64_t emulated_usb_first_request_ns(emulated_usb* usb, int device)
{
    const auto sent = usb->bus.requests(device);
    // Without this test front() would read an empty list.
    if (sent.empty())
        return -1;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(sent.front().at.time_since_epoch()).count();
}
