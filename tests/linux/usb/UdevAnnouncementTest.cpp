// What the agent believes of a message on its uevent socket: crafted messages, each as a local
// process could send one, against what udevd sends.
#include "usb/UdevAnnouncement.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::host::readUdevAnnouncement;
using platform::host::UdevAnnouncement;

// Every byte of a literal but the NUL the language adds.
template <std::size_t N>
std::string bytes(const char (&text)[N])
{
    // The length is given because the entries hold NULs: std::string(text) would stop at the first
    // one and leave "ACTION=add". N counts the NUL the language adds, so N - 1 drops that one and
    // keeps the written ones; bytes("\0") is a string of one NUL.
    return std::string(text, N - 1);
}

// 104 bytes in five entries, each ended by its own NUL. With the 40-byte header a message is 144
// bytes, the figures the cases below are built around.
const std::string kProperties =
    bytes("ACTION=add\0DEVPATH=/devices/pci0000:00/usb1/1-3/1-3:1.0\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0SEQNUM=4711\0");

// One message as recvmsg leaves it: bytes, sender, credentials and flags.
struct Message {
    std::string properties = kProperties;
    char prefix[8] = {'l', 'i', 'b', 'u', 'd', 'e', 'v', '\0'};
    // In network byte order. The BadMagic case stores the same number without htonl, which on a
    // little-endian machine puts its bytes in reverse.
    std::uint32_t magic = htonl(0xfeedcafe);
    std::uint32_t headerSize = 40;
    std::uint32_t propertiesAt = 40;
    // Wider than the 32-bit field it fills, so that -1 can mean unset while 0 and 0xffffffc0 stay
    // values a case can send.
    std::int64_t propertiesLength = -1;  // the properties' own, unless set
    std::int64_t declaredAt = -1;        // where the header says they are, if not where they are
    std::size_t cutTo = 0;               // fewer bytes received than sent, if set
    sockaddr_nl sender{AF_NETLINK, 0, 0, platform::host::kUdevGroup};
    bool credentials = true;
    ucred from{1234, 0, 0};
    int flags = 0;

    std::vector<unsigned char> bytes;
    iovec part{};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred))] = {};
    msghdr header{};

    std::optional<UdevAnnouncement> read()
    {
        // The 40 header bytes start as zeros; the prefix then fills bytes 0 to 7 and the four
        // words 8 to 23. propertiesAt must be at least 24 to hold them. Building anew on each call
        // lets a message be read, changed and read again.
        bytes.assign(propertiesAt, 0);
        std::memcpy(bytes.data(), prefix, 8);
        const std::uint32_t length =
            propertiesLength < 0 ? static_cast<std::uint32_t>(properties.size()) : std::uint32_t(propertiesLength);
        const std::uint32_t at = declaredAt < 0 ? propertiesAt : std::uint32_t(declaredAt);
        const std::uint32_t words[] = {magic, headerSize, at, length};
        std::memcpy(bytes.data() + 8, words, sizeof words);
        bytes.insert(bytes.end(), properties.begin(), properties.end());
        // Cut after the header is written, so the header still declares the whole length: with
        // cutTo at 139 it claims 104 bytes of properties and 99 are there.
        if (cutTo)
            bytes.resize(cutTo);
        const std::size_t received = bytes.size();
        // The rest of the buffer as an earlier message left it: nothing past what was received counts.
        bytes.insert(bytes.end(), kProperties.begin(), kProperties.end());
        // The iovec spans all 8192 bytes, while received was taken before the leftovers were
        // added. A declared length of 105, one too many, still lies inside the buffer, so a check
        // against the buffer's size would let it pass.
        bytes.resize(8192);
        part = iovec{bytes.data(), bytes.size()};
        header = msghdr{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof sender;
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_flags = flags;
        if (credentials) {
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            cmsghdr* first = CMSG_FIRSTHDR(&header);
            first->cmsg_level = SOL_SOCKET;
            first->cmsg_type = SCM_CREDENTIALS;
            first->cmsg_len = CMSG_LEN(sizeof(ucred));
            std::memcpy(CMSG_DATA(first), &from, sizeof from);
        }
        return readUdevAnnouncement(header, received);
    }
};

TEST(UdevAnnouncementTest, UdevdsMessageIsReadInPlace)
{
    Message message;
    // devpath points into message.bytes, so message must outlive the result and must not be read
    // again while the result is in use.
    const auto said = message.read();
    ASSERT_TRUE(said);
    EXPECT_EQ(said->action, "add");
    EXPECT_EQ(said->subsystem, "usb");
    EXPECT_EQ(said->devtype, "usb_interface");
    EXPECT_EQ(said->devpath, "/devices/pci0000:00/usb1/1-3/1-3:1.0");
    EXPECT_EQ(said->sysname, "1-3:1.0");
    const auto* begin = reinterpret_cast<const char*>(message.bytes.data());
    EXPECT_TRUE(said->devpath.data() >= begin && said->devpath.data() < begin + message.bytes.size());
}

TEST(UdevAnnouncementTest, ADeviceWithoutTypeAndAValueCutAtItsNewlineAreReadAsUdevReadsThem)
{
    Message message;
    // Entries in another order, with no DEVTYPE. The value "change\nrest" ends at its newline and
    // is read as "change".
    message.properties = bytes("SUBSYSTEM=sound\0ACTION=change\nrest\0DEVPATH=/devices/x/sound/card0/controlC0\0"
                               "SEQNUM=9\0DEVNAME=/dev/snd/controlC0\0");
    const auto said = message.read();
    ASSERT_TRUE(said);
    EXPECT_EQ(said->action, "change");
    EXPECT_EQ(said->subsystem, "sound");
    EXPECT_EQ(said->devtype, "");
    EXPECT_EQ(said->sysname, "controlC0");
}

struct Refused {
    const char* name;
    std::function<void(Message&)> change;
    friend void PrintTo(const Refused& refused, std::ostream* out) { *out << refused.name; }
};

class RefusedMessageTest : public testing::TestWithParam<Refused> {};

TEST_P(RefusedMessageTest, IsNotBelieved)
{
    Message message;
    // Read unchanged first, so that the refusal below can come only from the change.
    ASSERT_TRUE(message.read()) << "the message before the change";
    GetParam().change(message);
    EXPECT_FALSE(message.read());
}

// Takes a whole entry out, NUL included, so that no empty entry is left behind to be refused in
// its place. "SEQNUM=" starts at 92 and its NUL is at 103, so 12 bytes go. The key must be
// present: otherwise find gives npos and erase throws.
const auto kWithout = [](const char* key) {
    return [key](Message& m) {
        const std::size_t at = m.properties.find(key);
        m.properties.erase(at, m.properties.find('\0', at) + 1 - at);
    };
};

// The SEQNUM, ACTION and DEVPATH entries added with += follow a valid one of the same key, so
// those cases also require that the later one is not passed over. The declared length follows the
// properties unless a case sets it, so an added entry is not refused for a wrong length.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedMessageTest,
    testing::Values(
        Refused{"SenderNotRoot", [](Message& m) { m.from.uid = 1000; }},
        Refused{"NoCredentials", [](Message& m) { m.credentials = false; }},
        Refused{"KernelGroupSender", [](Message& m) { m.sender.nl_groups = 1; }},
        Refused{"UnicastSender", [](Message& m) { m.sender.nl_groups = 0; }},
        Refused{"NotNetlink", [](Message& m) { m.sender.nl_family = AF_UNIX; }},
        Refused{"CutOff", [](Message& m) { m.flags = MSG_TRUNC; }},
        Refused{"CredentialsCutOff", [](Message& m) { m.flags = MSG_CTRUNC; }},
        Refused{"KernelsOwnFormat", [](Message& m) { std::memcpy(m.prefix, "add@/dev", 8); }},
        Refused{"BadMagic", [](Message& m) { m.magic = 0xfeedcafe; }},
        Refused{"HeaderSmallerThanUdevs", [](Message& m) { m.headerSize = 32; }},
        Refused{"PropertiesInsideTheHeader", [](Message& m) { m.headerSize = 44; }},
        Refused{"PropertiesPastTheEnd", [](Message& m) { m.propertiesLength = std::int64_t(kProperties.size()) + 1; }},
        Refused{"OffsetPastTheEnd", [](Message& m) { m.declaredAt = 40 + kProperties.size(); }},
        Refused{"OffsetAndLengthWrapAround", [](Message& m) {
                    // In 32 bits 0xfffffff0 + 0x40 comes to 0x30, that is 48, which is below the
                    // 144 bytes received: a check on the wrapped sum alone would pass.
                    m.declaredAt = 0xfffffff0;
                    m.propertiesLength = 0x40;
                }},
        Refused{"LengthWrapsAround", [](Message& m) { m.propertiesLength = 0xffffffc0; }},
        Refused{"NoProperties", [](Message& m) { m.propertiesLength = 0; }},
        Refused{"ShorterThanAHeader", [](Message& m) { m.cutTo = 39; }},
        Refused{"PropertiesNotTerminated", [](Message& m) { m.properties += "DEVNAME=/dev/bus/usb/001/002"; }},
        Refused{"ReceivedLessThanSent", [](Message& m) { m.cutTo = 40 + kProperties.size() - 5; }},
        Refused{"EntryWithoutEquals", [](Message& m) { m.properties += bytes("JUNK\0"); }},
        Refused{"EmptyEntry", [](Message& m) { m.properties += bytes("\0"); }},
        Refused{"NoSequenceNumber", kWithout("SEQNUM=")},
        Refused{"SequenceNumberZero", [](Message& m) { m.properties += bytes("SEQNUM=0\0"); }},
        Refused{"SequenceNumberNotANumber", [](Message& m) { m.properties += bytes("SEQNUM=12a\0"); }},
        Refused{"NoAction", kWithout("ACTION=")},
        Refused{"UnknownAction", [](Message& m) { m.properties += bytes("ACTION=settled\0"); }},
        Refused{"NoSubsystem", kWithout("SUBSYSTEM=")},
        Refused{"NoDevpath", kWithout("DEVPATH=")},
        Refused{"DevpathNotAbsolute", [](Message& m) { m.properties += bytes("DEVPATH=devices/1-3\0"); }},
        Refused{"DevpathEndsInSlash", [](Message& m) { m.properties += bytes("DEVPATH=/devices/1-3/\0"); }}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.name; });

TEST(UdevAnnouncementTest, NamesHashAsInUdevsHeader)
{
    // As the headers of umockdev's messages carry them, which it hashes as udevd does: the kernel's
    // filter on the agent's socket passes a subsystem only on its hash.
    EXPECT_EQ(platform::host::udevNameHash("usb"), 0x0577c5e5u);
    EXPECT_EQ(platform::host::udevNameHash("usb_device"), 0x27f8f50cu);
    EXPECT_EQ(platform::host::udevNameHash("usb_interface"), 0xb1024765u);
}

}  // namespace
