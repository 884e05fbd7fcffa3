/* The emulated bus for C programs: one QLX-MV26 at a time, for the bare libusb comparison. */
#ifndef EMULATED_USB_H
#define EMULATED_USB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct emulated_usb emulated_usb;

/* Starts the program again under umockdev's preload when it is not there yet. */
void emulated_usb_require_preload(char** argv);
emulated_usb* emulated_usb_new(void);
void emulated_usb_free(emulated_usb* usb);
int emulated_usb_plug_qlx(emulated_usb* usb);
void emulated_usb_unplug(emulated_usb* usb, int device);
/* CLOCK_MONOTONIC nanoseconds at which the device's first control request reached it, or -1. */
int64_t emulated_usb_first_request_ns(emulated_usb* usb, int device);

#ifdef __cplusplus
}
#endif

#endif
