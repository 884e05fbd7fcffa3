#pragma once

#include <CoreFoundation/CoreFoundation.h>

// A new matching dictionary for the QLX-MV26; hand it to exactly one call that takes it over.
CFMutableDictionaryRef getDictionary();
