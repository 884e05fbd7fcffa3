/* The floor to compare with: libusb hotplug and the same control transfer, nothing else.
 *   bare_libusb_latency [plug-ins, 200] */
#include "emulated_usb.h"

#include <libusb.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { PLUG_INS = 200, MOST_PLUG_INS = 100000 };

/* Set by on_hotplug and cleared by main in each round. libusb calls back from within its event
   handling, which main runs itself, so no lock is needed. */
static libusb_device* arrived;
static int left;

static int LIBUSB_CALL on_hotplug(libusb_context* ctx, libusb_device* device, libusb_hotplug_event event,
                                  void* data)
{
    (void)ctx;
    (void)data;
    /* The reference keeps the device alive after the callback returns; main drops it once the
       transfer is done. */
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        arrived = libusb_ref_device(device);
    else
        left = 1;
    /* A nonzero result would deregister the callback, and later rounds would wait forever. */
    return 0;
}

static int64_t now_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static double processor_seconds(void)
{
    struct timespec used;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return (double)used.tv_sec + (double)used.tv_nsec / 1e9;
}

static int compare(const void* a, const void* b)
{
    /* Compares rather than subtracts, so a wide difference cannot overflow the int result: 5 and 3
       give 1 - 0 = 1. */
    const int64_t x = *(const int64_t*)a, y = *(const int64_t*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv)
{
    emulated_usb_require_preload(argv);
    const long plug_ins = argc > 1 ? strtol(argv[1], NULL, 10) : PLUG_INS;
    /* Text that is not a number parses as 0 and ends here too; the upper bound limits the
       allocation below. */
    if (plug_ins < 1 || plug_ins > MOST_PLUG_INS) {
        fputs("usage: bare_libusb_latency [plug-ins]\n", stderr);
        return 2;
    }
    int64_t* latencies = malloc(sizeof(int64_t) * (size_t)plug_ins);
    if (!latencies)
        return 1;
    emulated_usb* usb = emulated_usb_new();
    libusb_context* ctx = NULL;
    libusb_hotplug_callback_handle handle;
    /* Longest single wait for events; the loops below check their flag again after each time-out. */
    struct timeval wait = {1, 0};
    if (libusb_init(&ctx) != 0 ||
        libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                         0, 0x0D8C, 0x0103, LIBUSB_HOTPLUG_MATCH_ANY, on_hotplug, NULL,
                                         &handle) != 0) {
        fputs("could not start libusb on the emulated bus\n", stderr);
        free(latencies);
        return 1;
    }
    const double cpu_before = processor_seconds();
    for (long i = 0; i < plug_ins; ++i) {
        /* Read before the plug-in, so the time the emulated bus takes to announce the device
           counts as latency. */
        const int64_t plugged = now_ns();
        const int device = emulated_usb_plug_qlx(usb);
        while (!arrived)
            libusb_handle_events_timeout_completed(ctx, &wait, NULL);
        /* Not from inside the callback: libusb refuses synchronous transfers there. */
        libusb_device_handle* opened = NULL;
        unsigned char drc = 1;
        if (libusb_open(arrived, &opened) == 0) {
            libusb_claim_interface(opened, 0);
            libusb_control_transfer(opened, 0x21, 0x01, 0x0A00, 0x0D00, &drc, 1, 1000);
            libusb_release_interface(opened, 0);
            libusb_close(opened);
        }
        libusb_unref_device(arrived);
        /* Cleared so that the next round waits for its own arrival instead of reusing this device. */
        arrived = NULL;
        /* Ends at the moment the bus saw the first request, not when the transfer returned, so
           closing the device is not counted. */
        latencies[i] = emulated_usb_first_request_ns(usb, device) - plugged;
        emulated_usb_unplug(usb, device);
        /* The departure is awaited inside the round, so it cannot be taken for that of the next
           device. */
        while (!left)
            libusb_handle_events_timeout_completed(ctx, &wait, NULL);
        left = 0;
    }
    /* Taken before the sort and the printing, so neither adds to the figure. */
    const double cpu_per_plug_in = (processor_seconds() - cpu_before) / (double)plug_ins;
    qsort(latencies, (size_t)plug_ins, sizeof latencies[0], compare);
    /* The same ranks as the suite's figures take. */
    printf("%-28s plug-ins %3ld   median %8.1f us   p99 %8.1f us\n", "bare libusb (C)", plug_ins,
           (double)latencies[(long)(0.5 * (double)(plug_ins - 1) + 0.5)] / 1000,
           (double)latencies[(long)(0.99 * (double)(plug_ins - 1) + 0.5)] / 1000);
    printf("%-28s processor time per plug-in %8.1f us\n", "bare libusb (C)", cpu_per_plug_in * 1e6);
    libusb_hotplug_deregister_callback(ctx, handle);
    libusb_exit(ctx);
    emulated_usb_free(usb);
    free(latencies);
    return 0;
}
