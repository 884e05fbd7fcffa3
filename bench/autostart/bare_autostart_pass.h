/* One pass of the bare reader over an autostart folder: open and read every *.desktop file in it,
 * nothing else. Shared by bare_autostart_reader and the paired query bench, so both time the same
 * floor. */
#ifndef BARE_AUTOSTART_PASS_H
#define BARE_AUTOSTART_PASS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads every entry file of `folder` through `buffer`; returns the files read, or -1 when the folder
 * cannot be opened. Adds the bytes read to *bytes. */
long bare_autostart_pass(const char* folder, char* buffer, size_t size, long* bytes);

#ifdef __cplusplus
}
#endif

#endif
