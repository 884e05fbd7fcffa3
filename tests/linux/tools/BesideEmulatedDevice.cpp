// Runs a program beside one emulated QLX-MV26, for pictures taken outside the tests: the program
// sees the device as plugged in. Run it under umockdev's preload; the program inherits it. A SIGTERM
// or SIGINT ends the program too; the emulated device lasts as long as this process.
#include "EmulatedUsb.h"
#include "support/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: beside_emulated_device PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    // Taken in order below rather than by their default action, so that the program is ended too.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    try {
        emulation::EmulatedUsb usb;
        usb.plug();
        testsupport::ChildProcess program(std::vector<std::string>(argv + 1, argv + argc));
        const timespec tick{0, 50'000'000};
        for (;;) {
            if (sigtimedwait(&ending, nullptr, &tick) > 0)
                return program.stop() == -1 ? 1 : 0;
            if (testsupport::waitForExit(program.pid(), std::chrono::milliseconds(0))) {
                const int status = program.join(std::chrono::seconds(1));
                return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "beside_emulated_device: %s\n", error.what());
        return 1;
    }
}
