// Where the suite is installed. A packager may move the folder at build time; it is still compiled in.
#pragma once

#ifndef QLX_MV26_INSTALLDIR
#define QLX_MV26_INSTALLDIR "/Applications/VELQOR QLX-MV26 Utility"
#endif

// Literals, for the places that need one (CFSTR).
#define QLX_MV26_STARTUPAPP QLX_MV26_INSTALLDIR "/Tolvane.app"
#define QLX_MV26_UTILITYAPP QLX_MV26_INSTALLDIR "/QLX-MV26Utility.app"

inline constexpr char INSTALLDIR[] = QLX_MV26_INSTALLDIR;
inline constexpr char STARTUPAPP[] = QLX_MV26_STARTUPAPP;
inline constexpr char UTILITYAPP[] = QLX_MV26_UTILITYAPP;
