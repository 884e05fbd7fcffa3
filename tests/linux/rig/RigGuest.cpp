// Runs inside the rig's guest, as root: plugs emulated QLX-MV26s into the real kernel while the real
// suite runs as an ordinary desktop user (or as root), and judges one case from what the device and
// udev saw.
//
//   qlx_rig_guest <case> <user|root> <plug-ins>
#include "Cases.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: qlx_rig_guest <case> <user|root> <plug-ins>\n");
        return 2;
    }
    const std::string who = argv[2];
    if (who != "user" && who != "root")
        return 2;
    return rig::runCase(argv[1], who == "root", std::atoi(argv[3]));
}
