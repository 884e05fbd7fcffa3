// Start-to-window time: from spawning a program to the X server mapping its first top-level window.
// Runs the programs in turn, several times each, on the display in DISPLAY, and prints the figures.
#include <xcb/xcb.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the program's first window is mapped, or a negative number on a time-out.
double startToWindow(xcb_connection_t* connection, xcb_window_t root, const std::string& program)
{
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    double elapsed = -1;
    const int fd = xcb_get_file_descriptor(connection);
    while (elapsed < 0 && Clock::now() - start < std::chrono::seconds(20)) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection);
        if (!event) {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(fd, &ready);
            timeval tick{0, 100000};
            select(fd + 1, &ready, nullptr, nullptr, &tick);
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (mapped->event == root)
                elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        std::free(event);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // Let the unmap and destroy events of this run go by before the next one starts.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
        std::free(event);
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s RUNS BASELINE PROGRAM...\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    std::vector<std::string> programs(argv + 2, argv + argc);
    std::vector<std::vector<double>> times(programs.size());
    // Warm the caches once each, then alternate so that drift hits every program alike.
    for (const std::string& program : programs)
        startToWindow(connection, root, program);
    for (int run = 0; run < runs; ++run)
        for (std::size_t index = 0; index < programs.size(); ++index)
            if (const double ms = startToWindow(connection, root, programs[index]); ms >= 0)
                times[index].push_back(ms);

    const double baseline = times[0].empty() ? 0 : median(times[0]);
    std::printf("%-60s %6s %9s %9s %9s %7s\n", "program", "runs", "median ms", "min ms", "max ms", "ratio");
    for (std::size_t index = 0; index < programs.size(); ++index) {
        const auto& each = times[index];
        if (each.empty()) {
            std::printf("%-60s no window\n", programs[index].c_str());
            continue;
        }
        const double m = median(each);
        std::printf("%-60s %6zu %9.1f %9.1f %9.1f %7.2f\n", programs[index].c_str(), each.size(), m,
                    *std::min_element(each.begin(), each.end()), *std::max_element(each.begin(), each.end()),
                    baseline > 0 ? m / baseline : 0.0);
    }
    xcb_disconnect(connection);
    return 0;
}
