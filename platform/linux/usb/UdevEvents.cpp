#include "usb/UdevEvents.h"

#include "usb/UdevAnnouncement.h"

#include <linux/filter.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::host {

namespace {

// Messages taken in one call. Their room is touched only as messages fill it.
constexpr unsigned kBatch = 4;
// As udev's library asks for: announcements come in bursts, and a full socket drops the newest.
constexpr int kReceiveBuffer = 128 * 1024 * 1024;

// Whether /dev is the kernel's devtmpfs, the last mount on it counting.
bool devIsDevtmpfs()
{
    FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
    if (!mounts)
        return false;
    bool devtmpfs = false;
    char* line = nullptr;
    std::size_t room = 0;
    while (getline(&line, &room, mounts) > 0) {
        char point[8];
        char type[16];
        // id parent major:minor root point options [optional fields] - type source super-options
        const char* separator = std::strstr(line, " - ");
        if (separator && std::sscanf(line, "%*s %*s %*s %*s %7s", point) == 1 && std::strcmp(point, "/dev") == 0 &&
            std::sscanf(separator + 3, "%15s", type) == 1)
            devtmpfs = std::strcmp(type, "devtmpfs") == 0;
    }
    std::free(line);
    std::fclose(mounts);
    return devtmpfs;
}

// Where udev does not run, its group stays silent, as with udev's library: without a udevd of its
// own a container would hear the host's.
std::uint32_t groupToJoin()
{
    return access("/run/udev/control", F_OK) == 0 || devIsDevtmpfs() ? kUdevGroup : 0;
}

// In the kernel: udev's header and a subsystem of ours, or the message never reaches us, so that a
// busy desktop's other announcements never wake the agent.
bool attachFilter(int fd)
{
    static constexpr sock_filter kProgram[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kUdevMagicAt),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUdevMagic, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kUdevSubsystemHashAt),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, udevNameHash("usb"), 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, udevNameHash("sound"), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    const sock_fprog filter{sizeof kProgram / sizeof kProgram[0], const_cast<sock_filter*>(kProgram)};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

int openMonitor()
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return -1;
    // Beyond the system's limit only for root; the limit is what the others get.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer);
    const int on = 1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groupToJoin();
    if (!attachFilter(fd) || setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool udevSubsystem(std::string_view subsystem)
{
    return subsystem == "usb" || subsystem == "sound";
}

}  // namespace

// Left uninitialised: the kernel writes what it fills, and only that is read.
struct UdevEvents::Batch {
    mmsghdr headers[kBatch];
    iovec parts[kBatch];
    sockaddr_nl senders[kBatch];
    alignas(cmsghdr) unsigned char controls[kBatch][CMSG_SPACE(sizeof(ucred))];
    unsigned char bytes[kBatch][kUdevMessageMost];

    Batch()
    {
        for (unsigned i = 0; i < kBatch; ++i) {
            parts[i] = iovec{bytes[i], sizeof bytes[i]};
            msghdr& header = headers[i].msg_hdr;
            header = msghdr{};
            header.msg_iov = &parts[i];
            header.msg_iovlen = 1;
        }
    }

    void prepare()
    {
        for (unsigned i = 0; i < kBatch; ++i) {
            // A sender the socket does not name must not pass for the one before.
            std::memset(&senders[i], 0, sizeof senders[i]);
            msghdr& header = headers[i].msg_hdr;
            header.msg_name = &senders[i];
            header.msg_namelen = sizeof senders[i];
            header.msg_control = controls[i];
            header.msg_controllen = sizeof controls[i];
            header.msg_flags = 0;
        }
    }
};

UdevEvents::UdevEvents(DescriptorWatcher& watcher, std::function<void(const UdevEvent&)> heard)
    : watcher_(watcher), heard_(std::move(heard)), fd_(openMonitor())
{
    if (fd_ < 0)
        return;
    batch_.reset(new Batch);
    watch_ = watcher_.watch(fd_, POLLIN, [this](short) { receive(false); });
}

UdevEvents::~UdevEvents()
{
    if (watch_)
        watcher_.unwatch(watch_);
    if (fd_ >= 0)
        close(fd_);
}

void UdevEvents::catchUp()
{
    if (watch_)
        receive(true);
}

void UdevEvents::receive(bool toTheEnd)
{
    // Whoever hears may catch up from inside: the batch and where it stands are shared, so that the
    // announcements are heard once each and in order.
    short_ = false;
    for (;;) {
        while (next_ < received_) {
            const mmsghdr& message = batch_->headers[next_++];
            if (const auto said = readUdevAnnouncement(message.msg_hdr, message.msg_len);
                said && udevSubsystem(said->subsystem))
                hear(*said);
        }
        // A batch that came back short left the socket empty then, or left an error for the next
        // call, which poll reports: the loop wakes again for either. Catching up makes sure.
        if (short_ && !toTheEnd)
            return;
        batch_->prepare();
        const int got = recvmmsg(fd_, batch_->headers, kBatch, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            received_ = next_ = 0;
            if (errno == EINTR)
                continue;
            if (errno != ENOBUFS) {
                short_ = true;
                return;
            }
            // The kernel dropped some: what they said has to be looked up afresh.
            heard_(UdevEvent{});
            continue;
        }
        received_ = static_cast<unsigned>(got);
        next_ = 0;
        short_ = received_ < kBatch;
    }
}

void UdevEvents::hear(const UdevAnnouncement& said)
{
    // One caught up with from inside a handler gets an event of its own.
    UdevEvent inner;
    UdevEvent& event = hearing_ ? inner : event_;
    event.action.assign(said.action.data(), said.action.size());
    event.subsystem.assign(said.subsystem.data(), said.subsystem.size());
    event.devtype.assign(said.devtype.data(), said.devtype.size());
    event.devpath.assign(said.devpath.data(), said.devpath.size());
    event.sysname.assign(said.sysname.data(), said.sysname.size());
    for (char& c : event.sysname)
        if (c == '!')
            c = '/';
    const bool outer = !hearing_;
    hearing_ = true;
    heard_(event);
    hearing_ = !outer;
}

}  // namespace platform::host
