/* The floor for the agent's footprint: libusb hotplug for the QLX-MV26 and an sd-bus match for
 * logind's PrepareForSleep on one poll loop, SIGTERM through a signalfd, nothing else. */
#include <libusb.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

static int arrivals;
static int wakes;

static int LIBUSB_CALL on_arrival(libusb_context* ctx, libusb_device* device, libusb_hotplug_event event, void* data)
{
    (void)ctx, (void)device, (void)event, (void)data;
    ++arrivals;
    /* Zero keeps the callback registered; any other value would make libusb drop it. */
    return 0;
}

static int on_prepare_for_sleep(sd_bus_message* message, void* data, sd_bus_error* error)
{
    (void)data, (void)error;
    /* Starts as 1 so that a message that cannot be read is not counted as a wake. The signal
       carries true before sleep and false after it. */
    int sleeping = 1;
    if (sd_bus_message_read(message, "b", &sleeping) >= 0 && !sleeping)
        ++wakes;
    return 0;
}

/* Carries sd-bus's next deadline, absolute monotonic microseconds, over to the timerfd, so poll
   itself can wait without a time-out. With no deadline the value stays all zero, which disarms the
   timer. */
static void arm_bus_timer(sd_bus* bus, int timer)
{
    uint64_t deadline = UINT64_MAX;
    struct itimerspec when = {{0, 0}, {0, 0}};
    if (sd_bus_get_timeout(bus, &deadline) >= 0 && deadline != UINT64_MAX) {
        when.it_value.tv_sec = (time_t)(deadline / 1000000);
        /* A deadline of 2500000 becomes 2 s and 500000000 ns. Deadline 0 means at once, but would
           come out as all zeros and disarm the timer, so it gets 1 ns. */
        when.it_value.tv_nsec = (long)(deadline % 1000000) * 1000 + (deadline == 0);
    }
    timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, NULL);
}

int main(void)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    /* Without the block, the signals' default action would end the process before the signalfd
       could report them. */
    sigprocmask(SIG_BLOCK, &stop, NULL);
    const int signals = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);

    libusb_context* usb = NULL;
    libusb_hotplug_callback_handle handle = 0;
    const int have_usb = libusb_init(&usb) == 0;
    /* The enumerate flag makes devices already plugged in count as arrivals too. */
    if (have_usb && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        libusb_hotplug_register_callback(usb, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_ENUMERATE, 0x0D8C,
                                         0x0103, LIBUSB_HOTPLUG_MATCH_ANY, on_arrival, NULL, &handle);

    sd_bus* bus = NULL;
    const int have_bus = sd_bus_open_system(&bus) >= 0 &&
                         sd_bus_match_signal_async(bus, NULL, "org.freedesktop.login1", "/org/freedesktop/login1",
                                                   "org.freedesktop.login1.Manager", "PrepareForSleep",
                                                   on_prepare_for_sleep, NULL, NULL) >= 0;
    /* The clock must be the monotonic one, as sd-bus deadlines are measured on it. */
    const int bus_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);

    for (int running = 1; running;) {
        struct pollfd fds[64];
        nfds_t count = 0;
        /* The signalfd is put in first on each round, which is why fds[0] can be tested after the
           poll. */
        fds[count++] = (struct pollfd){signals, POLLIN, 0};
        if (have_bus) {
            /* Processing can change the events and the deadline, so the bus is worked until idle
               before either is asked for. */
            while (sd_bus_process(bus, NULL) > 0) {
            }
            arm_bus_timer(bus, bus_timer);
            fds[count++] = (struct pollfd){sd_bus_get_fd(bus), (short)sd_bus_get_events(bus), 0};
            fds[count++] = (struct pollfd){bus_timer, POLLIN, 0};
        }
        if (have_usb) {
            const struct libusb_pollfd** usb_fds = libusb_get_pollfds(usb);
            /* With the bus taking two slots, 61 of the 64 are left for libusb. */
            for (int i = 0; usb_fds && usb_fds[i] && count < 64; ++i)
                fds[count++] = (struct pollfd){usb_fds[i]->fd, usb_fds[i]->events, 0};
            libusb_free_pollfds(usb_fds);
        }
        /* An interrupted poll starts the round again with a freshly built set. */
        if (poll(fds, count, -1) < 0)
            continue;
        if (fds[0].revents) {
            struct signalfd_siginfo info;
            /* Reads until the non-blocking descriptor is empty; one signal is enough to end the
               loop after this round. */
            while (read(signals, &info, sizeof info) == sizeof info)
                running = 0;
        }
        if (have_bus) {
            uint64_t expirations;
            /* Clears an expiry, which would otherwise keep the timer readable. When it has not
               fired, the non-blocking read fails at once. */
            if (read(bus_timer, &expirations, sizeof expirations) < 0) {
            }
        }
        if (have_usb) {
            struct timeval zero = {0, 0};
            /* The zero time-out handles what is ready without waiting, leaving poll as the place
               where the loop sleeps. */
            libusb_handle_events_timeout_completed(usb, &zero, NULL);
        }
    }
    if (have_usb) {
        libusb_hotplug_deregister_callback(usb, handle);
        libusb_exit(usb);
    }
    sd_bus_flush_close_unref(bus);
    close(bus_timer);
    close(signals);
    printf("arrivals %d wakes %d\n", arrivals, wakes);
    return 0;
}
