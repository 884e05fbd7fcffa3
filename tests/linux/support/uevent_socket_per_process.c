/* Under umockdev's preload a program's uevent socket is a Unix socket in the testbed named after its
 * descriptor number ("event11"), and binding one first unlinks whatever has that name: two programs
 * on one emulated bus that happen to use the same number take each other's events away. Loaded ahead
 * of the preload, this renames each such socket, once bound, to one of its own process
 * ("event11-4242"); the testbed still finds it, as it sends to every "event<digit>*".
 *
 * umockdev's preload makes a message on such a socket look as if udevd had sent it in recvmsg(2)
 * alone; recvmmsg(2) is taken here one message at a time through that recvmsg, as the kernel takes it.
 *
 * udevd's runtime folder is not the testbed's either: asked of with access(2), /run/udev is the one
 * the emulated bus lays out in the testbed (its control socket, queue marker and database). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

int bind(int fd, const struct sockaddr* address, socklen_t length)
{
    static int (*next)(int, const struct sockaddr*, socklen_t);
    if (!next)
        next = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "bind");
    const char* testbed = getenv("UMOCKDEV_DIR");
    if (!testbed || !address || address->sa_family != AF_NETLINK)
        return next(fd, address, length);

    char lockPath[4096];
    char shared[4096];
    char own[4096];
    if (snprintf(lockPath, sizeof lockPath, "%s/.event-names", testbed) >= (int)sizeof lockPath ||
        snprintf(shared, sizeof shared, "%s/event%d", testbed, fd) >= (int)sizeof shared ||
        snprintf(own, sizeof own, "%s/event%d-%ld", testbed, fd, (long)getpid()) >= (int)sizeof own)
        return next(fd, address, length);

    /* Every shimmed program's unlink, bind and rename, one at a time: nobody unlinks a name between
     * another's bind and its rename. */
    const int lock = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    const int bound = next(fd, address, length);
    struct stat made;
    if (bound == 0 && stat(shared, &made) == 0 && S_ISSOCK(made.st_mode))
        rename(shared, own);
    if (lock >= 0)
        close(lock);
    return bound;
}

int access(const char* path, int mode)
{
    static int (*next)(const char*, int);
    if (!next)
        next = (int (*)(const char*, int))dlsym(RTLD_NEXT, "access");
    static const char kRuntime[] = "/run/udev";
    const char* testbed = getenv("UMOCKDEV_DIR");
    char redirected[4096];
    if (!testbed || strncmp(path, kRuntime, sizeof kRuntime - 1) != 0 ||
        (path[sizeof kRuntime - 1] != '/' && path[sizeof kRuntime - 1] != '\0') ||
        snprintf(redirected, sizeof redirected, "%s%s", testbed, path) >= (int)sizeof redirected)
        return next(path, mode);
    return next(redirected, mode);
}

int recvmmsg(int fd, struct mmsghdr* messages, unsigned int length, int flags, struct timespec* timeout)
{
    static int (*next)(int, struct mmsghdr*, unsigned int, int, struct timespec*);
    if (!next)
        next = (int (*)(int, struct mmsghdr*, unsigned int, int, struct timespec*))dlsym(RTLD_NEXT, "recvmmsg");
    if (!getenv("UMOCKDEV_DIR") || timeout)
        return next(fd, messages, length, flags, timeout);
    unsigned int received = 0;
    for (; received < length; ++received) {
        const int each = received && (flags & MSG_WAITFORONE) ? flags | MSG_DONTWAIT : flags;
        const ssize_t got = recvmsg(fd, &messages[received].msg_hdr, each & ~MSG_WAITFORONE);
        if (got < 0)
            break;
        messages[received].msg_len = (unsigned int)got;
    }
    return received ? (int)received : -1;
}
