#pragma once

#include <Foundation/Foundation.h>

inline constexpr NSInteger NSAlertDefaultReturn = 1;
inline constexpr NSInteger NSAlertAlternateReturn = 0;
inline constexpr NSInteger NSAlertOtherReturn = -1;

// A modal alert; returns when the user dismissed it. Null buttons are left out. The message is shown
// as it stands: no format directive in it is interpreted.
NSInteger NSRunAlertPanel(const char* title, const char* message, const char* defaultButton,
                          const char* alternateButton, const char* otherButton);
