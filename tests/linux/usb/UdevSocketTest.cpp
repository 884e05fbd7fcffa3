// The agent's udev socket on the real kernel's netlink, in network and mount namespaces of the
// test's own (root only): what a sender in udev's group says is heard, what the kernel's filter
// keeps out never is, and an overrun is told as an empty event, after which hearing goes on.
#include "usb/UdevAnnouncement.h"
#include "usb/UdevEvents.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

using platform::host::UdevEvent;

constexpr int kCannotRun = 77;

// Keeps the one watch the reader makes, to wake it by hand.
class OneWatch final : public platform::host::DescriptorWatcher {
public:
    int watch(int fd, short, Handler handler) override
    {
        fd_ = fd;
        handler_ = std::move(handler);
        return 1;
    }
    void changeEvents(int, short) override {}
    void unwatch(int) override { handler_ = nullptr; }
    void wake() { handler_(POLLIN); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    Handler handler_;
};

// As udevd sends one to its group.
bool announce(int sender, const std::string& subsystem, const std::string& action, const std::string& devpath,
              unsigned sequence)
{
    const std::string properties = "ACTION=" + action + '\0' + "DEVPATH=" + devpath + '\0' + "SUBSYSTEM=" +
                                   subsystem + '\0' + "SEQNUM=" + std::to_string(sequence) + '\0';
    unsigned char header[platform::host::kUdevHeaderSize] = {'l', 'i', 'b', 'u', 'd', 'e', 'v', '\0'};
    const std::uint32_t words[] = {htonl(platform::host::kUdevMagic), platform::host::kUdevHeaderSize,
                                   platform::host::kUdevHeaderSize, std::uint32_t(properties.size()),
                                   htonl(platform::host::udevNameHash(subsystem))};
    std::memcpy(header + 8, words, sizeof words);
    iovec parts[] = {{header, sizeof header}, {const_cast<char*>(properties.data()), properties.size()}};
    sockaddr_nl group{};
    group.nl_family = AF_NETLINK;
    group.nl_groups = platform::host::kUdevGroup;
    msghdr message{};
    message.msg_name = &group;
    message.msg_namelen = sizeof group;
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    // Nobody in udev's group yet is no fault of the message.
    return sendmsg(sender, &message, 0) >= 0 || errno == ECONNREFUSED || errno == ESRCH;
}

// A world of its own: a netlink where only this process sends, and a /run where udevd's control
// socket is said to be, so that the reader joins udev's group as on a desktop.
int enterOwnNamespaces()
{
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return kCannotRun;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir("/run/udev", 0755) != 0)
        return kCannotRun;
    const int control = open("/run/udev/control", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (control < 0)
        return kCannotRun;
    close(control);
    return 0;
}

#define REQUIRE(condition)                                                     \
    do {                                                                       \
        if (!(condition)) {                                                    \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                          \
        }                                                                      \
    } while (0)

int hearAndOverrun()
{
    if (const int entered = enterOwnNamespaces())
        return entered;
    OneWatch watch;
    std::vector<UdevEvent> heard;
    platform::host::UdevEvents events(watch, [&](const UdevEvent& e) { heard.push_back(e); });
    REQUIRE(events.listening());
    const int sender = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    REQUIRE(sender >= 0);

    REQUIRE(announce(sender, "usb", "add", "/devices/usb1/1-3/1-3:1.0", 1));
    REQUIRE(announce(sender, "input", "add", "/devices/usb1/1-3/1-3:1.2/input/input9", 2));
    REQUIRE(announce(sender, "sound", "add", "/devices/usb1/1-3/1-3:1.0/sound/card1/controlC1", 3));
    events.catchUp();
    REQUIRE(heard.size() == 2);
    REQUIRE(heard[0].action == "add" && heard[0].subsystem == "usb" && heard[0].sysname == "1-3:1.0");
    REQUIRE(heard[1].subsystem == "sound" && heard[1].sysname == "controlC1" &&
            heard[1].devpath == "/devices/usb1/1-3/1-3:1.0/sound/card1/controlC1");

    // Kept out in the kernel: nothing waits on the socket, nothing wakes the loop.
    REQUIRE(announce(sender, "input", "change", "/devices/usb1/1-3/1-3:1.2/input/input9", 4));
    char peeked;
    REQUIRE(recv(watch.fd(), &peeked, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN);

    // Far more than a small buffer holds, heard from the loop.
    const int small = 1;
    REQUIRE(setsockopt(watch.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small) == 0);
    heard.clear();
    for (unsigned i = 0; i < 200; ++i)
        REQUIRE(announce(sender, "usb", "remove", "/devices/usb1/1-" + std::to_string(i), 10 + i));
    watch.wake();
    REQUIRE(!heard.empty() && heard.size() < 200);
    REQUIRE(heard.front().action.empty());
    for (std::size_t i = 1; i < heard.size(); ++i)
        REQUIRE(heard[i].action == "remove");

    heard.clear();
    REQUIRE(announce(sender, "usb", "bind", "/devices/usb1/1-4/1-4:1.0", 300));
    events.catchUp();
    REQUIRE(heard.size() == 1 && heard[0].action == "bind" && heard[0].sysname == "1-4:1.0");
    close(sender);
    return 0;
}

TEST(UdevSocketTest, UdevsGroupIsHeardTheFilterKeepsOthersOutAndAnOverrunIsTold)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(hearAndOverrun());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotRun)
        GTEST_SKIP() << "needs network and mount namespaces of its own (root)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
