// Foundation as the suite uses it.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSCollections.h>
#include <Foundation/NSFileManager.h>
#include <Foundation/NSNotificationCenter.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>
