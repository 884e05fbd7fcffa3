// The C++ runtime's own terminate handler names the exception's type, and for that links in a
// demangler of some 40 kB that a windowless program would map all session long. This one says less
// and ends the process the same way.
#include <cstdlib>

#include <unistd.h>

namespace __gnu_cxx {

void __verbose_terminate_handler();

void __verbose_terminate_handler()
{
    static const char message[] = "terminate called: an exception was not handled\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
    std::abort();
}

}  // namespace __gnu_cxx
