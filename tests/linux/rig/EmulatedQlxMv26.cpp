/*
 * Plays a USB audio device at the far end of a USB/IP socket. startServing hands out one end of a
 * socket pair and starts a thread; serve reads commands from the other end, passes those for
 * endpoint 0 to control, and sends the reply at once, later or not at all. control sorts requests
 * into standard and classRequest, then records them. Stored control values and the record are
 * shared with the calling threads under one mutex, while the list of waiting replies belongs to
 * the serving thread alone.
 */
#include "EmulatedQlxMv26.h"

#include "UsbIpWire.h"
#include "support/DrcWireBytes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

namespace rig {
namespace {

using Clock = std::chrono::steady_clock;

// Taken from the setup packet the tests look for, so device and checks agree: byte 3 is the
// control selector, byte 4 the interface, byte 5 the unit.
constexpr std::uint8_t kEntity = testsupport::kDrcWriteSetup[5];
constexpr std::uint8_t kLoudnessSelector = testsupport::kDrcWriteSetup[3];
constexpr std::uint8_t kAudioControlInterface = testsupport::kDrcWriteSetup[4];

const std::vector<std::uint8_t> kDeviceDescriptor{
    0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40,  // USB 1.1, class per interface, 64-byte EP0
    0x8C, 0x0D, 0x03, 0x01, 0x00, 0x01,              // 0d8c:0103, release 1.00
    0x01, 0x02, 0x00, 0x01};

// Widens ASCII to UTF-16LE by adding zero bytes. The length byte counts the two header bytes too:
// 6 characters give 2 + 12 = 14. It holds up to 126 characters; 127 would come to 256 and wrap to
// 0.
std::vector<std::uint8_t> stringDescriptor(const std::string& text)
{
    std::vector<std::uint8_t> d{std::uint8_t(2 + 2 * text.size()), 0x03};
    for (char c : text) {
        d.push_back(std::uint8_t(c));
        d.push_back(0);
    }
    return d;
}

bool readAll(int fd, void* into, std::size_t size)
{
    auto* at = static_cast<std::uint8_t*>(into);
    while (size > 0) {
        const ssize_t n = ::read(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= std::size_t(n);
    }
    return true;
}

bool writeAll(int fd, const void* from, std::size_t size)
{
    const auto* at = static_cast<const std::uint8_t*>(from);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would by default end the whole test process.
        const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace

const char* answerName(Answer answer)
{
    switch (answer) {
    case Answer::ok: return "ok";
    case Answer::stall: return "stall";
    case Answer::silence: return "silence";
    case Answer::slow: return "slow";
    }
    return "?";
}

std::vector<std::uint8_t> EmulatedQlxMv26::configurationDescriptor(bool declaresLoudness)
{
    // Master channel: mute always; loudness (D9) in the variant that declares it.
    const std::uint8_t masterHigh = declaresLoudness ? 0x02 : 0x00;
    // The 43 in the header is the total of these four descriptors, 9 + 12 + 13 + 9, and must
    // change with them.
    const std::vector<std::uint8_t> audioControl{
        0x09, 0x24, 0x01, 0x00, 0x01, 43, 0x00, 0x01, 0x01,                     // header, 1 streaming interface
        0x0C, 0x24, 0x02, 0x01, 0x01, 0x01, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,  // input terminal 1: USB streaming
        0x0D, 0x24, 0x06, kEntity, 0x01, 0x02, 0x01, masterHigh, 0x00, 0x00, 0x00, 0x00, 0x00,  // feature unit 13
        0x09, 0x24, 0x03, 0x03, 0x01, 0x03, 0x00, kEntity, 0x00};               // output terminal 3: speaker
    std::vector<std::uint8_t> d{0x09, 0x02, 0, 0, 0x02, 0x01, 0x00, 0x80, 0x32};
    const std::vector<std::uint8_t> control{0x09, 0x04, kAudioControlInterface, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00};
    d.insert(d.end(), control.begin(), control.end());
    d.insert(d.end(), audioControl.begin(), audioControl.end());
    const std::vector<std::uint8_t> streaming{
        0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,        // alternate 0: no bandwidth
        0x09, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00,        // alternate 1: the one never used
        0x07, 0x24, 0x01, 0x01, 0x01, 0x01, 0x00,                    // general: terminal 1, PCM
        0x0B, 0x24, 0x02, 0x01, 0x02, 0x02, 0x10, 0x01, 0x80, 0xBB, 0x00,  // type I, 2 x 16 bit, 48 kHz
        0x09, 0x05, 0x01, 0x09, 0xC4, 0x00, 0x01, 0x00, 0x00,        // EP1 OUT, isochronous adaptive
        0x07, 0x25, 0x01, 0x01, 0x00, 0x00, 0x00};                   // sampling frequency control
    d.insert(d.end(), streaming.begin(), streaming.end());
    // The total is known once all parts are in: 9 + 9 + 43 + 52 = 113, so byte 2 becomes 0x71 and
    // byte 3 zero.
    d[2] = std::uint8_t(d.size());
    d[3] = std::uint8_t(d.size() >> 8);
    return d;
}

EmulatedQlxMv26::EmulatedQlxMv26(DeviceScript script) : script_(script)
{
    unitValues_[{kLoudnessSelector, 0}] = {script_.loudnessAtPowerUp};
    unitValues_[{1, 0}] = {0};  // not muted
}

EmulatedQlxMv26::~EmulatedQlxMv26() { stop(); }

int EmulatedQlxMv26::startServing()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("socketpair");
    fd_ = pair[0];
    // Set before the thread starts, because classRequest measures silentFor from here on that
    // thread.
    attached_ = Clock::now();
    serving_ = true;
    thread_ = std::thread([this] { serve(fd_); });
    return pair[1];
}

void EmulatedQlxMv26::stop()
{
    if (thread_.joinable()) {
        // The byte wakes serve from poll even when no reply is due. Closing waits for the join, so
        // the thread does not poll a closed or reused descriptor. A second call finds no thread
        // and -1 everywhere.
        const char x = 'x';
        (void)!::write(wake_[1], &x, 1);
        thread_.join();
    }
    for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    serving_ = false;
}

std::vector<SeenRequest> EmulatedQlxMv26::requests() const
{
    std::lock_guard lock(mutex_);
    return seen_;
}

std::uint8_t EmulatedQlxMv26::loudness() const
{
    std::lock_guard lock(mutex_);
    return unitValues_.at({kLoudnessSelector, 0}).at(0);
}

void EmulatedQlxMv26::serve(int fd)
{
    // A reply not sent yet. Those due at max() stay listed so that an unlink can still find them
    // by sequence number.
    struct Pending {
        std::uint32_t seqnum;
        Clock::time_point due;  // max(): never
        WireHeader header;
        std::vector<std::uint8_t> data;
    };
    std::vector<Pending> pending;
    for (;;) {
        int timeout = -1;
        const auto now = Clock::now();
        for (const Pending& p : pending) {
            if (p.due == Clock::time_point::max())
                continue;
            // Rounded up, so poll does not return just before a reply is due: 0.4 ms left becomes
            // 1, not 0. With nothing to wait for, the time-out stays -1 and poll blocks until
            // input.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(p.due - now).count();
            timeout = timeout < 0 ? int(std::max<long>(0, ms)) : std::min(timeout, int(std::max<long>(0, ms)));
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        const auto after = Clock::now();
        bool lost = false;
        for (auto p = pending.begin(); p != pending.end() && !lost;) {
            if (p->due <= after) {
                lost = !writeAll(fd, p->header.data(), p->header.size()) ||
                       (!p->data.empty() && !writeAll(fd, p->data.data(), p->data.size()));
                p = pending.erase(p);
            } else {
                ++p;
            }
        }
        if (lost)
            break;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        WireHeader header;
        if (!readAll(fd, header.data(), header.size()))
            break;
        const WireCommand command = readCommand(header);
        if (command.command == kCmdUnlink) {
            // A cancelled submit gets no reply of its own, just this one with -ECONNRESET. If its
            // reply has gone out already, the status is 0.
            const auto found = std::find_if(pending.begin(), pending.end(),
                                            [&](const Pending& p) { return p.seqnum == command.unlinkSeqnum; });
            const bool cancelled = found != pending.end();
            if (cancelled)
                pending.erase(found);
            const WireHeader reply = retUnlink(command.seqnum, cancelled ? -ECONNRESET : 0);
            if (!writeAll(fd, reply.data(), reply.size()))
                break;
            continue;
        }
        if (command.command != kCmdSubmit)
            break;
        std::vector<std::uint8_t> out;
        if (command.direction != kDirIn && command.length > 0) {
            // The payload is taken off the stream even if the request will be refused; left there,
            // it would be read as the next header.
            out.resize(std::size_t(command.length));
            if (!readAll(fd, out.data(), out.size()))
                break;
        }
        // Isochronous packet descriptors, 16 bytes each, follow the payload. They are read and
        // dropped to keep the stream in step; 0 and -1 both mean that none come.
        if (command.isoPackets > 0 && command.isoPackets != -1) {
            std::vector<std::uint8_t> descriptors(std::size_t(command.isoPackets) * 16);
            if (!readAll(fd, descriptors.data(), descriptors.size()))
                break;
        }
        Reply reply;
        if (command.endpoint == 0) {
            reply = control(command.setup, out);
        } else {
            reply.status = -EPIPE;  // the streaming endpoint is never used
        }
        std::vector<std::uint8_t> data;
        std::int32_t actual = 0;
        if (reply.status == 0) {
            if (command.direction == kDirIn) {
                data = reply.data;
                // Cut to what the host asked for: of the 113-byte configuration, a length of 9
                // sends 9 bytes and makes actual 9. A refused request reports 0.
                data.resize(std::min<std::size_t>(data.size(), std::size_t(std::max(0, command.length))));
                actual = std::int32_t(data.size());
            } else {
                actual = command.length;
            }
        }
        Pending p{command.seqnum, Clock::now() + reply.delay, retSubmit(command.seqnum, reply.status, actual), data};
        if (reply.never)
            p.due = Clock::time_point::max();
        // Prompt replies skip the list, so one held back for 400 ms does not delay the answers to
        // later requests.
        if (!reply.never && reply.delay.count() == 0) {
            if (!writeAll(fd, p.header.data(), p.header.size()) || (!data.empty() && !writeAll(fd, data.data(), data.size())))
                break;
        } else {
            pending.push_back(std::move(p));
        }
    }
    // Reached also when the socket fails or closes, so serving() can turn false before anyone
    // calls stop().
    serving_ = false;
}

EmulatedQlxMv26::Reply EmulatedQlxMv26::control(const std::array<std::uint8_t, 8>& setup,
                                                const std::vector<std::uint8_t>& out)
{
    const int type = (setup[0] >> 5) & 3;
    // Bits 5 and 6 of the first byte give the type: 0xA1 and 0x21 yield 1, a class request; vendor
    // requests (2) are stalled.
    Reply reply = type == 0 ? standard(setup) : type == 1 ? classRequest(setup, out) : Reply{-EPIPE, {}, false, {}};
    // Locked after classRequest has returned, since that takes the same non-recursive mutex.
    // Recording follows the handling, so whoever finds an accepted loudness write in requests()
    // finds it already stored.
    std::lock_guard lock(mutex_);
    seen_.push_back({Clock::now(), setup, out, reply.status == 0 && !reply.never});
    return reply;
}

EmulatedQlxMv26::Reply EmulatedQlxMv26::standard(const std::array<std::uint8_t, 8>& setup)
{
    const std::uint8_t request = setup[1];
    const int value = setup[2] | setup[3] << 8;
    if (request == 0x06) {  // GET_DESCRIPTOR
        switch (value >> 8) {
        case 1: return {0, kDeviceDescriptor, false, {}};
        case 2: return {0, configurationDescriptor(script_.declaresLoudness), false, {}};
        case 3:
            switch (value & 0xff) {
            case 0: return {0, {0x04, 0x03, 0x09, 0x04}, false, {}};
            case 1: return {0, stringDescriptor("VELQOR"), false, {}};
            case 2: return {0, stringDescriptor("QLX-MV26"), false, {}};
            default: return {-EPIPE, {}, false, {}};
            }
        default: return {-EPIPE, {}, false, {}};
        }
    }
    if (request == 0x00)  // GET_STATUS
        return {0, {0x00, 0x00}, false, {}};
    if (request == 0x08)  // GET_CONFIGURATION
        return {0, {0x01}, false, {}};
    if (request == 0x0A)  // GET_INTERFACE
        return {0, {0x00}, false, {}};
    // Accepted without any effect: the reads above go on reporting configuration 1 and alternate
    // setting 0.
    if (request == 0x09 || request == 0x0B || request == 0x01 || request == 0x03)  // SET_CONFIG/INTERFACE, features
        return {};
    return {-EPIPE, {}, false, {}};
}

EmulatedQlxMv26::Reply EmulatedQlxMv26::classRequest(const std::array<std::uint8_t, 8>& setup,
                                                     const std::vector<std::uint8_t>& out)
{
    const int recipient = setup[0] & 0x1f;
    const bool in = setup[0] & 0x80;
    const std::uint8_t request = setup[1];
    const int selector = setup[3];
    const int channel = setup[2];
    const int length = setup[6] | setup[7] << 8;
    std::lock_guard lock(mutex_);
    // Checked ahead of everything else, so a write that arrives in this span is not stored either.
    // Standard requests do not pass here, so the device still enumerates.
    if (Clock::now() < attached_ + script_.silentFor) {
        Reply nothing;
        nothing.never = true;
        return nothing;
    }
    if (recipient == 2) {  // the streaming endpoint's sampling frequency
        if (setup[4] != 0x01 || selector != 0x01)
            return {-EPIPE, {}, false, {}};
        if (!in && request == 0x01)
            samplingRate_ = out;
        return {0, in ? samplingRate_ : std::vector<std::uint8_t>{}, false, {}};
    }
    if (recipient != 1 || setup[4] != kAudioControlInterface || setup[5] != kEntity)
        return {-EPIPE, {}, false, {}};
    // The DRC switch answers whether or not the descriptors declare it; that is the variant.
    const bool loudness = selector == kLoudnessSelector && channel == 0;
    if (!loudness && !(selector == 1 && channel == 0))
        return {-EPIPE, {}, false, {}};
    Reply reply;
    if (loudness) {
        // The script bends loudness alone; mute answers normally. A stall leaves before anything
        // is stored, silence skips the store below, and a slow write is stored at once with just
        // its answer delayed.
        switch (script_.answer) {
        case Answer::ok: break;
        case Answer::stall: return {-EPIPE, {}, false, {}};
        case Answer::silence: reply.never = true; break;
        case Answer::slow: reply.delay = script_.slowBy; break;
        }
    }
    auto& stored = unitValues_[{selector, channel}];
    if (!in) {
        if (request != 0x01 || out.empty())
            return {-EPIPE, {}, false, {}};
        if (!reply.never)
            stored = std::vector<std::uint8_t>(out.begin(), out.begin() + 1);
        return reply;
    }
    // Booleans: GET_CUR the stored byte, GET_MIN 0, GET_MAX 1, GET_RES 1.
    std::uint8_t byte = 0;
    switch (request) {
    case 0x81: byte = stored.at(0); break;
    case 0x82: byte = 0; break;
    case 0x83: byte = 1; break;
    case 0x84: byte = 1; break;
    default: return {-EPIPE, {}, false, {}};
    }
    // Filled up to the length asked for: 2 gives the value and a zero. The minimum of 1 keeps
    // data[0] valid when the length is 0.
    reply.data.assign(std::size_t(std::max(1, length)), 0);
    reply.data[0] = byte;
    return reply;
}

}  // namespace rig
