// A windowless program built without exceptions catches none, so a throw from the C++ runtime (an
// allocation that failed, a length past a container's limit) can only end it. These end it at
// once, where the runtime's own would bring the unwinder, the personality routine and the
// exception classes (some 27 kB of code) into every page it maps, for a search that finds nothing.
#include <cstddef>
#include <cstdlib>
#include <new>

#include <unistd.h>

namespace {

[[noreturn, gnu::cold]] void endOnThrow()
{
    static const char message[] = "terminate called: an exception was thrown, and nothing catches one\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
    std::abort();
}

}  // namespace

// The runtime's operator new, but for its throw: where it would throw bad_alloc, whose type
// information brings the runtime's dynamic_cast along (some 1 kB), this one ends the program as the
// throw would have.
void* operator new(std::size_t size)
{
    for (;;) {
        if (void* memory = std::malloc(size ? size : 1))
            return memory;
        if (const std::new_handler handler = std::get_new_handler())
            handler();
        else
            endOnThrow();
    }
}

// What operator new and a first-use static that recursed throw with.
extern "C" {
[[gnu::cold]] void* __cxa_allocate_exception(std::size_t) noexcept
{
    endOnThrow();
}
[[gnu::cold]] void __cxa_free_exception(void*) noexcept
{
    endOnThrow();
}
[[noreturn, gnu::cold]] void __cxa_throw(void*, void*, void (*)(void*))
{
    endOnThrow();
}
}

// What the containers, strings and std::function call where they would throw.
namespace std {
[[noreturn, gnu::cold]] void __throw_bad_alloc()
{
    endOnThrow();
}
[[noreturn, gnu::cold]] void __throw_bad_array_new_length()
{
    endOnThrow();
}
[[noreturn, gnu::cold]] void __throw_logic_error(const char*)
{
    endOnThrow();
}
[[noreturn, gnu::cold]] void __throw_length_error(const char*)
{
    endOnThrow();
}
[[noreturn, gnu::cold]] void __throw_out_of_range(const char*)
{
    endOnThrow();
}
[[noreturn, gnu::cold]] void __throw_out_of_range_fmt(const char*, ...)
{
    endOnThrow();
}
[[noreturn, gnu::cold]] void __throw_invalid_argument(const char*)
{
    endOnThrow();
}
[[noreturn, gnu::cold]] void __throw_bad_function_call()
{
    endOnThrow();
}
}  // namespace std
