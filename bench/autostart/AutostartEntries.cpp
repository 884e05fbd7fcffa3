/*
 * Generates .desktop files whose name and text depend on their number alone, so a folder can grow
 * in steps between measurements.
 */
#include "AutostartEntries.h"

#include <cstdlib>
#include <fstream>

namespace bench {

std::string unrelatedEntry(int n)
{
    const std::string number = std::to_string(n);
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Helper " + number + "\nName[de]=Helfer " +
                       number + "\nComment=Starts helper number " + number + " at login\nIcon=helper-" + number + "\n";
    // The Exec line takes four forms in turn: 1001 % 4 is 1, a bare name left to PATH.
    switch (n % 4) {
    case 0: text += "Exec=/usr/lib/helpers/helper-" + number + " --login\n"; break;
    case 1: text += "Exec=helper-" + number + " %U\n"; break;
    case 2: text += "Exec=\"/opt/Helper " + number + "/bin/helper\" --tray\nOnlyShowIn=KDE;XFCE;\n"; break;
    default: text += "Exec=env HELPER=" + number + " sh -c true\nX-GNOME-Autostart-enabled=true\n";
    }
    return text + "NoDisplay=true\nX-GNOME-Autostart-Delay=2\n";
}

void writeUnrelatedEntries(const std::filesystem::path& folder, int from, int to)
{
    // Calls with 0, 1000 and then 1000, 10000 leave 10000 files, none written twice.
    for (int n = from; n < to; ++n)
        std::ofstream(folder / ("helper-" + std::to_string(n) + ".desktop")) << unrelatedEntry(n);
}

// Replaces both variables for the whole process; children started later inherit them.
void setDesktopEnvironment()
{
    ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
}

}  // namespace bench
