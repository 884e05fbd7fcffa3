#include "EmulatedUsb.h"

#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sound/asound.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

namespace emulation {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hex(const Bytes& bytes)
{
    std::string text;
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

Bytes deviceDescriptor(std::uint16_t vendor, std::uint16_t product, std::uint8_t deviceClass)
{
    return {0x12, 0x01, 0x10, 0x01, deviceClass, 0x00, 0x00, 0x08,
            static_cast<std::uint8_t>(vendor & 0xFF), static_cast<std::uint8_t>(vendor >> 8),
            static_cast<std::uint8_t>(product & 0xFF), static_cast<std::uint8_t>(product >> 8),
            0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
}

// One configuration: the audio control interface 0 with input terminal 1 -> feature unit 13 ->
// output terminal 3, as the DRC request expects to find it.
Bytes audioConfiguration(bool masterLoudness)
{
    const std::uint8_t masterControls = masterLoudness ? 0x02 : 0x00;  // D9: loudness
    const Bytes classSpecific = {
        0x08, 0x24, 0x01, 0x00, 0x01, 0x2A, 0x00, 0x00,                          // header, UAC 1.0
        0x0C, 0x24, 0x02, 0x01, 0x01, 0x01, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,  // input terminal 1
        0x0D, 0x24, 0x06, 0x0D, 0x01, 0x02, 0x03, masterControls, 0x00, 0x00, 0x00, 0x00, 0x00,  // unit 13
        0x09, 0x24, 0x03, 0x03, 0x01, 0x03, 0x00, 0x0D, 0x00,  // output terminal 3
    };
    Bytes config = {0x09, 0x02, 0x00, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
                    0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00};
    config.insert(config.end(), classSpecific.begin(), classSpecific.end());
    config[2] = static_cast<std::uint8_t>(config.size());
    return config;
}

Bytes rootHubDescriptors()
{
    Bytes bytes = deviceDescriptor(0x1D6B, 0x0002, 0x09);
    const Bytes config = {0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xE0, 0x00, 0x09, 0x04, 0x00, 0x00,
                          0x01, 0x09, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0C};
    bytes.insert(bytes.end(), config.begin(), config.end());
    return bytes;
}

struct DataRef {
    explicit DataRef(UMockdevIoctlData* data) : data(data) {}
    ~DataRef()
    {
        if (data)
            umockdev_ioctl_data_unref(data);
    }
    DataRef(const DataRef&) = delete;
    DataRef& operator=(const DataRef&) = delete;
    UMockdevIoctlData* data;
};

DataRef resolve(UMockdevIoctlData* from, std::size_t offset, std::size_t length)
{
    return DataRef(umockdev_ioctl_data_resolve(from, offset, length, nullptr));
}

}  // namespace

struct EmulatedUsb::Testbed {
    Testbed() : bed(umockdev_testbed_new()), root(umockdev_testbed_get_root_dir(bed)) {}
    ~Testbed()
    {
        g_object_unref(bed);
        g_free(root);
    }
    UMockdevTestbed* bed;
    gchar* root;
};

// What usbfs and the device behind it would do, answered on the testbed's worker thread.
struct EmulatedUsb::Device {
    struct Urb {
        UMockdevIoctlData* data;  // referenced while the URB is ours
        // usbfs keeps URBs per open file: only the connection that submitted one reaps or discards it,
        // so that the utility and the agent may talk to one device at once.
        const UMockdevIoctlClient* owner = nullptr;
        int status = 0;
        int actual = 0;
        Bytes answer;
    };

    DeviceSpec spec;
    DeviceId id = 0;
    const RequestObserver* observer = nullptr;
    const MixerWriteObserver* mixerObserver = nullptr;
    std::string syspath;
    std::string devnode;  // e.g. /dev/bus/usb/001/002
    std::string sysName;  // e.g. 1-3
    int devnum = 0;
    int port = 0;
    bool attached = false;
    UMockdevIoctlBase* handler = nullptr;
    UMockdevIoctlBase* mixerHandler = nullptr;  // the audio driver's control device, while it has one
    std::string mixerNode;                      // e.g. /dev/snd/controlC0
    std::string mixerFile;                      // its file inside the testbed
    int fifo = -1;  // our end of the node: full while nothing can be reaped

    mutable std::mutex mutex;
    std::deque<Answer> answers;
    std::uint8_t readAnswer = 0;  // the loudness control's current value, as GET_CUR reads it
    std::optional<long> driverCache;  // what the audio driver last read or wrote
    std::vector<ControlRecord> records;
    std::vector<Urb> flying;
    std::deque<Urb> reapable;
    std::set<unsigned> claimed;
    bool vanished = false;
    bool driverBound = false;
    bool probing = false;  // bound, its card not made yet
    int detaches = 0;
    int reattaches = 0;
    int failingRebinds = 0;
    int busyRebinds = 0;
    int rebindAttempts = 0;
    int detachesWhileProbing = 0;
    Stage stage = Stage::Settled;
    std::string root;            // the testbed's, for the files this side changes itself
    std::string interfacePath;   // e.g. /sys/devices/usb1/1-3/1-3:1.0
    std::string cardPath;        // e.g. /sys/devices/usb1/1-3/1-3:1.0/sound/card0
    std::string nodePath;  // the node's file inside the testbed

    ~Device()
    {
        for (const Urb& urb : flying)
            umockdev_ioctl_data_unref(urb.data);
        for (const Urb& urb : reapable)
            umockdev_ioctl_data_unref(urb.data);
        if (handler)
            g_object_unref(handler);
        if (mixerHandler)
            g_object_unref(mixerHandler);
        if (fifo >= 0)
            close(fifo);
    }

    // usbfs signals a reapable URB as writability; the FIFO stands in for that.
    void updateReadiness()
    {
        if (fifo < 0)
            return;
        const bool ready = !reapable.empty() || vanished;
        static const char filler[4096] = {};
        if (ready) {
            char sink[4096];
            while (read(fifo, sink, sizeof sink) > 0) {
            }
        } else {
            while (write(fifo, filler, sizeof filler) > 0) {
            }
        }
    }

    // The interface's driver link in sysfs, as the kernel keeps it while a driver is bound (none:
    // unbound). False when it could not be made; never throws, as it runs inside a request too.
    bool linkDriver(const char* name) const
    {
        const std::string link = root + interfacePath + "/driver";
        unlink(link.c_str());
        return !name || symlink((std::string("../../../../bus/usb/drivers/") + name).c_str(), link.c_str()) == 0;
    }

    DeviceFiles files() const { return {nodePath, mixerFile}; }

    void record(ControlRecord record)
    {
        records.push_back(std::move(record));
        if (observer && *observer)
            (*observer)(id, files(), records.back());
    }

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto& device = *static_cast<Device*>(self);
        std::lock_guard lock(device.mutex);
        const gboolean handled = device.handle(client);
        device.updateReadiness();
        return handled;
    }

    Answer nextAnswer()
    {
        if (answers.empty())
            return Answer::Complete;
        const Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    // What the audio driver sends the device for its loudness control: the same class requests.
    bool driverRequest(bool set, std::uint8_t& value)
    {
        ControlRecord record;
        record.setup = {static_cast<std::uint8_t>(set ? 0x21 : 0xA1), static_cast<std::uint8_t>(set ? 0x01 : 0x81),
                        0x00, 0x0A, 0x00, 0x0D, 0x01, 0x00};
        record.at = std::chrono::steady_clock::now();
        record.fromAudioDriver = true;
        const bool answered = nextAnswer() == Answer::Complete;
        if (set && answered)
            readAnswer = value;
        else if (answered)
            value = readAnswer;
        record.data = {value};
        this->record(std::move(record));
        return answered;
    }

    static gboolean onMixerIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto& device = *static_cast<Device*>(self);
        std::lock_guard lock(device.mutex);
        return device.handleMixer(client);
    }

    static bool isLoudness(const snd_ctl_elem_id& id)
    {
        return id.numid == 1 || (id.numid == 0 && id.iface == SNDRV_CTL_ELEM_IFACE_MIXER && id.index == 0 &&
                                 std::strcmp(reinterpret_cast<const char*>(id.name), "Loudness") == 0);
    }

    // The one mixer control the driver makes from feature unit 13's master loudness; it reads the
    // device unless it already knows the value, and writes only a change. (The real driver also
    // retries a failed request a few times; one try is enough for these tests.)
    gboolean handleMixer(UMockdevIoctlClient* client)
    {
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        const gulong request = umockdev_ioctl_client_get_request(client);
        const auto done = [&](long result, int error) {
            umockdev_ioctl_client_complete(client, result, error);
            return TRUE;
        };
        if (!driverBound || vanished)
            return done(-1, ENODEV);
        switch (request) {
        case SNDRV_CTL_IOCTL_PVERSION: {
            DataRef version = resolve(arg, 0, sizeof(int));
            const int value = spec.mixerNode == MixerNode::OtherProtocol ? SNDRV_PROTOCOL_VERSION(3, 0, 0)
                                                                           : SNDRV_CTL_VERSION;
            std::memcpy(version.data->data, &value, sizeof value);
            return done(0, 0);
        }
        case SNDRV_CTL_IOCTL_ELEM_INFO: {
            DataRef data = resolve(arg, 0, sizeof(snd_ctl_elem_info));
            auto* info = reinterpret_cast<snd_ctl_elem_info*>(data.data->data);
            if (!spec.masterLoudness || !isLoudness(info->id))
                return done(-1, ENOENT);
            info->id.numid = 1;
            info->type = SNDRV_CTL_ELEM_TYPE_BOOLEAN;
            info->access = SNDRV_CTL_ELEM_ACCESS_READWRITE;
            info->count = 1;
            info->value.integer.min = 0;
            info->value.integer.max = 1;
            info->value.integer.step = 1;
            return done(0, 0);
        }
        case SNDRV_CTL_IOCTL_ELEM_READ:
        case SNDRV_CTL_IOCTL_ELEM_WRITE: {
            DataRef data = resolve(arg, 0, sizeof(snd_ctl_elem_value));
            auto* value = reinterpret_cast<snd_ctl_elem_value*>(data.data->data);
            if (!spec.masterLoudness || !isLoudness(value->id))
                return done(-1, ENOENT);
            if (!driverCache) {
                std::uint8_t current = 0;
                if (!driverRequest(false, current))
                    return done(-1, EIO);
                driverCache = current;
            }
            if (request == SNDRV_CTL_IOCTL_ELEM_READ) {
                value->value.integer.value[0] = *driverCache;
                return done(0, 0);
            }
            const long wanted = value->value.integer.value[0] ? 1 : 0;
            const bool passedOn = wanted != *driverCache;
            if (mixerObserver && *mixerObserver)
                (*mixerObserver)(id, files(), wanted, passedOn);
            if (!passedOn)
                return done(0, 0);
            std::uint8_t byte = static_cast<std::uint8_t>(wanted);
            // Linux 6.1's driver drops a failed SET_CUR: the write succeeds, the value stays.
            if (driverRequest(true, byte))
                driverCache = wanted;
            return done(0, 0);
        }
        default:
            return FALSE;
        }
    }

    bool holdsInterface(unsigned interface) const
    {
        return interface == 0 && (driverBound || spec.claimedByOtherProgram);
    }

    gboolean handle(UMockdevIoctlClient* client)
    {
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        const gulong request = umockdev_ioctl_client_get_request(client);
        const auto done = [&](long result, int error) {
            umockdev_ioctl_client_complete(client, result, error);
            return TRUE;
        };
        if (vanished && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB &&
            request != USBDEVFS_DISCARDURB)
            return done(-1, ENODEV);

        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            DataRef caps = resolve(arg, 0, sizeof(std::uint32_t));
            const std::uint32_t value = USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            std::memcpy(caps.data->data, &value, sizeof value);
            return done(0, 0);
        }
        case USBDEVFS_CLAIMINTERFACE: {
            DataRef number = resolve(arg, 0, sizeof(unsigned));
            unsigned interface = 0;
            std::memcpy(&interface, number.data->data, sizeof interface);
            if (interface != 0)
                return done(-1, EINVAL);
            if (holdsInterface(interface))
                return done(-1, EBUSY);
            claimed.insert(interface);
            linkDriver("usbfs");
            return done(0, 0);
        }
        case USBDEVFS_RELEASEINTERFACE: {
            DataRef number = resolve(arg, 0, sizeof(unsigned));
            unsigned interface = 0;
            std::memcpy(&interface, number.data->data, sizeof interface);
            if (!claimed.erase(interface))
                return done(-1, EINVAL);
            linkDriver(nullptr);
            return done(0, 0);
        }
        case USBDEVFS_GETDRIVER: {
            DataRef query = resolve(arg, 0, sizeof(usbdevfs_getdriver));
            auto* driver = reinterpret_cast<usbdevfs_getdriver*>(query.data->data);
            const char* name = nullptr;
            if (driver->interface == 0 && driverBound)
                name = "snd-usb-audio";
            else if (driver->interface == 0 && (spec.claimedByOtherProgram || claimed.count(0)))
                name = "usbfs";
            if (!name)
                return done(-1, ENODATA);
            std::snprintf(driver->driver, sizeof driver->driver, "%s", name);
            return done(0, 0);
        }
        case USBDEVFS_IOCTL: {
            DataRef command = resolve(arg, 0, sizeof(usbdevfs_ioctl));
            const auto* inner = reinterpret_cast<const usbdevfs_ioctl*>(command.data->data);
            if (inner->ifno != 0)
                return done(-1, EINVAL);
            if (inner->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                if (!driverBound)
                    return done(-1, ENODATA);
                driverBound = false;
                ++detaches;
                if (probing)
                    ++detachesWhileProbing;
                linkDriver(nullptr);
                return done(0, 0);
            }
            if (inner->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
                // The kernel's answer: 1 once a driver is bound, 0 when none took the interface.
                if (driverBound || claimed.count(0) || spec.claimedByOtherProgram)
                    return done(-1, EBUSY);
                if (!spec.heldByAudioDriver)
                    return done(0, 0);
                ++rebindAttempts;
                if (busyRebinds > 0) {
                    --busyRebinds;
                    return done(-1, EBUSY);
                }
                if (failingRebinds > 0) {
                    --failingRebinds;
                    return done(0, 0);
                }
                driverBound = true;
                ++reattaches;
                linkDriver("snd-usb-audio");
                return done(1, 0);
            }
            return done(-1, ENOTTY);
        }
        case USBDEVFS_SUBMITURB:
            return submit(client, arg, done);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            return reap(client, arg, done);
        case USBDEVFS_DISCARDURB: {
            gulong address = 0;
            std::memcpy(&address, arg->data, sizeof address);
            const auto found = std::find_if(flying.begin(), flying.end(),
                                            [&](const Urb& urb) {
                                                return urb.owner == client && urb.data->client_addr == address;
                                            });
            if (found == flying.end())
                return done(-1, EINVAL);
            Urb discarded = *found;
            flying.erase(found);
            discarded.status = -ENOENT;
            discarded.actual = 0;
            reapable.push_back(discarded);
            return done(0, 0);
        }
        default:
            return FALSE;
        }
    }

    template <typename Done>
    gboolean submit(const UMockdevIoctlClient* client, UMockdevIoctlData* arg, const Done& done)
    {
        DataRef urbData = resolve(arg, 0, sizeof(usbdevfs_urb));
        const auto* urb = reinterpret_cast<const usbdevfs_urb*>(urbData.data->data);
        if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8)
            return done(-1, EINVAL);
        DataRef buffer = resolve(urbData.data, offsetof(usbdevfs_urb, buffer), urb->buffer_length);
        ControlRecord record;
        std::copy_n(buffer.data->data, 8, record.setup.begin());
        record.at = std::chrono::steady_clock::now();
        const bool toHost = (record.setup[0] & 0x80) != 0;
        const int length = record.setup[6] | (record.setup[7] << 8);
        // usbfs refuses a request to an interface that someone else holds.
        if ((record.setup[0] & 0x1F) == 1 && holdsInterface(record.setup[4]) && !claimed.count(record.setup[4]))
            return done(-1, EBUSY);

        const Answer answer = nextAnswer();
        Urb pending{umockdev_ioctl_data_ref(urbData.data), client, 0, 0, {}};
        if (!toHost)
            record.data.assign(buffer.data->data + 8, buffer.data->data + 8 + length);
        switch (answer) {
        case Answer::Complete:
            pending.actual = length;
            if (!toHost && length >= 1 && record.setup[1] == 0x01 && record.setup[3] == 0x0A)
                readAnswer = record.data[0];
            if (toHost) {
                pending.answer.assign(static_cast<std::size_t>(length), 0);
                if (length > 0)
                    pending.answer[0] = readAnswer;
                record.data = pending.answer;
            }
            break;
        case Answer::Short:
            break;
        case Answer::Stall:
            pending.status = -EPIPE;
            break;
        case Answer::ProtocolError:
            pending.status = -EPROTO;
            break;
        case Answer::Silence:
            break;
        case Answer::Vanish:
            pending.status = -ENODEV;
            vanished = true;
            claimed.clear();  // a disconnect ends every claim
            break;
        }
        this->record(std::move(record));
        if (answer == Answer::Silence)
            flying.push_back(pending);
        else
            reapable.push_back(pending);
        return done(0, 0);
    }

    template <typename Done>
    gboolean reap(const UMockdevIoctlClient* client, UMockdevIoctlData* arg, const Done& done)
    {
        const auto mine = std::find_if(reapable.begin(), reapable.end(), [&](const Urb& urb) { return urb.owner == client; });
        if (mine == reapable.end())
            return done(-1, vanished ? ENODEV : EAGAIN);
        Urb urb = *mine;
        reapable.erase(mine);
        auto* fields = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
        fields->status = urb.status;
        fields->actual_length = urb.actual;
        // Same address space: the caller is blocked in this ioctl, so its buffer is ours to fill.
        if (!urb.answer.empty())
            std::memcpy(static_cast<std::uint8_t*>(fields->buffer) + 8, urb.answer.data(), urb.answer.size());
        DataRef slot = resolve(arg, 0, sizeof(void*));
        umockdev_ioctl_data_set_ptr(slot.data, 0, urb.data);
        umockdev_ioctl_data_unref(urb.data);
        return done(0, 0);
    }
};

namespace {

// The programs a test starts beside the bus inherit this; each then hears the bus on its own.
bool giveProgramsOwnEventSockets()
{
    const char* preloaded = std::getenv("LD_PRELOAD");
    const std::string current = preloaded ? preloaded : "";
    if (current.find(QLX_UEVENT_SHIM) == std::string::npos)
        setenv("LD_PRELOAD", (std::string(QLX_UEVENT_SHIM) + (current.empty() ? "" : ":") + current).c_str(), 1);
    return true;
}

}  // namespace

EmulatedUsb::EmulatedUsb() : testbed_((giveProgramsOwnEventSockets(), std::make_unique<Testbed>()))
{
    if (!umockdev_in_mock_environment())
        throw std::runtime_error("run under umockdev's preload (LD_PRELOAD=libumockdev-preload.so.0)");
    const std::string description = "P: /devices/usb1\nN: bus/usb/001/001\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                                    "E: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=001\nE: DEVNAME=/dev/bus/usb/001/001\nA: busnum=1\\n\nA: devnum=1\\n\n"
                                    "A: bConfigurationValue=1\\n\nA: speed=480\\n\nH: descriptors=" +
                                    hex(rootHubDescriptors()) + "\n";
    if (!umockdev_testbed_add_from_string(testbed_->bed, description.c_str(), nullptr))
        throw std::runtime_error("could not add the root hub");
}

EmulatedUsb::~EmulatedUsb()
{
    for (const auto& device : devices_)
        if (device->attached) {
            umockdev_testbed_detach_ioctl(testbed_->bed, device->devnode.c_str(), nullptr);
            if (!device->mixerNode.empty())
                umockdev_testbed_detach_ioctl(testbed_->bed, device->mixerNode.c_str(), nullptr);
        }
}

int EmulatedUsb::freeDevnum() const
{
    // The kernel hands addresses out round-robin, so a replugged device gets a new one.
    for (int step = 1; step <= 126; ++step) {
        const int candidate = 2 + (lastDevnum_ - 2 + step) % 126;
        if (std::none_of(devices_.begin(), devices_.end(),
                         [&](const auto& each) { return each->attached && each->devnum == candidate; }))
            return candidate;
    }
    throw std::runtime_error("no free USB address");
}

int EmulatedUsb::freePort() const
{
    for (int port = 1;; ++port)
        if (std::none_of(devices_.begin(), devices_.end(),
                         [&](const auto& each) { return each->attached && each->port == port; }))
            return port;
}

namespace {

std::string usbDeviceParagraph(const std::string& sysName, const std::string& devnode, int devnum,
                               const Bytes& descriptors, std::chrono::milliseconds connectedFor)
{
    char number[4];
    std::snprintf(number, sizeof number, "%03d", devnum);
    return "P: /devices/usb1/" + sysName + "\nN: " + devnode.substr(5) +
           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=" + number +
           "\nE: DEVNAME=" + devnode + "\nA: busnum=1\\n\nA: devnum=" + std::to_string(devnum) +
           "\\n\nA: bConfigurationValue=1\\n\nA: speed=12\\n\nA: power/connected_duration=" +
           std::to_string(connectedFor.count()) + "\\n\nH: descriptors=" + hex(descriptors) + "\n\n";
}

std::string interfaceParagraph(const std::string& interfacePath, bool bound)
{
    return "P: " + interfacePath.substr(4) + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: INTERFACE=1/1/0\n" +
           (bound ? "E: DRIVER=snd-usb-audio\nL: driver=../../../../bus/usb/drivers/snd-usb-audio\n" : "") +
           "A: bInterfaceNumber=00\\n\nA: bInterfaceClass=01\\n\nA: bInterfaceSubClass=01\\n\n\n";
}

std::string cardParagraphs(const std::string& cardPath, const std::string& mixerNode)
{
    const std::string number = mixerNode.substr(std::string("/dev/snd/controlC").size());
    return "P: " + cardPath.substr(4) + "\nE: SUBSYSTEM=sound\n\nP: " + cardPath.substr(4) + "/controlC" + number +
           "\nN: " + mixerNode.substr(5) + "\nE: SUBSYSTEM=sound\nE: DEVNAME=" + mixerNode + "\n\n";
}

}  // namespace

std::unique_ptr<EmulatedUsb::Device> EmulatedUsb::newDevice(const DeviceSpec& spec)
{
    auto device = std::make_unique<Device>();
    device->spec = spec;
    device->id = static_cast<DeviceId>(devices_.size());
    device->observer = &observer_;
    device->mixerObserver = &mixerObserver_;
    device->root = testbed_->root;
    device->devnum = freeDevnum();
    lastDevnum_ = device->devnum;
    device->port = freePort();
    device->sysName = "1-" + std::to_string(device->port);
    char number[4];
    std::snprintf(number, sizeof number, "%03d", device->devnum);
    device->devnode = std::string("/dev/bus/usb/001/") + number;
    device->syspath = "/sys/devices/usb1/" + device->sysName;
    device->interfacePath = device->syspath + "/" + device->sysName + ":1.0";
    device->nodePath = std::string(testbed_->root) + device->devnode;

    device->handler = umockdev_ioctl_base_new();
    g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(&Device::onIoctl), device.get());
    if (!umockdev_testbed_attach_ioctl(testbed_->bed, device->devnode.c_str(), device->handler, nullptr))
        throw std::runtime_error("could not attach the usbfs emulation");
    if (spec.heldByAudioDriver) {
        const std::string card = std::to_string(nextCard_++);
        device->mixerNode = "/dev/snd/controlC" + card;
        device->cardPath = device->interfacePath + "/sound/card" + card;
        device->mixerFile = std::string(testbed_->root) + device->mixerNode;
        device->mixerHandler = umockdev_ioctl_base_new();
        g_signal_connect(device->mixerHandler, "handle-ioctl", G_CALLBACK(&Device::onMixerIoctl), device.get());
        if (!umockdev_testbed_attach_ioctl(testbed_->bed, device->mixerNode.c_str(), device->mixerHandler, nullptr))
            throw std::runtime_error("could not attach the mixer emulation");
    }
    return device;
}

std::string EmulatedUsb::usbDeviceDescription(const Device& device, std::chrono::milliseconds connectedFor) const
{
    Bytes descriptors = deviceDescriptor(device.spec.vendorId, device.spec.productId, 0x00);
    const Bytes config = audioConfiguration(device.spec.masterLoudness);
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    return usbDeviceParagraph(device.sysName, device.devnode, device.devnum, descriptors, connectedFor);
}

// A FIFO stands in for the usbfs node, as only it can poll not-ready; nobody opens the node before
// the device is announced.
void EmulatedUsb::makeNode(Device& device)
{
    std::filesystem::create_directories(std::filesystem::path(device.nodePath).parent_path());
    unlink(device.nodePath.c_str());
    if (mkfifo(device.nodePath.c_str(), 0666) != 0 || chmod(device.nodePath.c_str(), 0666) != 0)
        throw std::runtime_error("could not make the device node");
    device.fifo = ::open(device.nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    std::lock_guard lock(device.mutex);
    device.updateReadiness();
}

DeviceId EmulatedUsb::add(std::unique_ptr<Device> device)
{
    device->attached = true;
    devices_.push_back(std::move(device));
    return static_cast<DeviceId>(devices_.size() - 1);
}

// Everything in place first, then told in the kernel's order: a program that hears of the device
// finds all of it, as it would on a machine where it was plugged in long ago.
DeviceId EmulatedUsb::plug(const DeviceSpec& spec)
{
    std::unique_ptr<Device> device = newDevice(spec);
    device->driverBound = spec.heldByAudioDriver;
    addQuietly(usbDeviceDescription(*device, spec.connectedFor), std::nullopt);
    makeNode(*device);
    addQuietly(interfaceParagraph(device->interfacePath, spec.heldByAudioDriver), std::nullopt);
    if (spec.claimedByOtherProgram && !device->linkDriver("usbfs"))
        throw std::runtime_error("could not link the interface's driver");
    if (spec.heldByAudioDriver) {
        std::optional<mode_t> mixerMode = 0666;
        if (spec.mixerNode == MixerNode::Missing)
            mixerMode.reset();
        addQuietly(cardParagraphs(device->cardPath, device->mixerNode), mixerMode);
    }
    device->stage = Stage::Settled;
    const Device& added = *device;
    const DeviceId id = add(std::move(device));
    announce(added.syspath, "add");
    announce(added.interfacePath, "add");
    if (spec.heldByAudioDriver) {
        announce(added.cardPath, "add");
        announce(added.cardPath + "/controlC" + added.mixerNode.substr(17), "add");
        announce(added.interfacePath, "bind");
    }
    return id;
}

DeviceId EmulatedUsb::plugStaged(const DeviceSpec& spec, Stage stage, std::chrono::milliseconds connectedFor)
{
    std::unique_ptr<Device> device = newDevice(spec);
    device->stage = Stage::Enumerated;
    addQuietly(usbDeviceDescription(*device, connectedFor), std::nullopt);
    makeNode(*device);
    const DeviceId id = add(std::move(device));
    announce(devices_.back()->syspath, "add");
    advance(id, stage);
    return id;
}

void EmulatedUsb::advance(DeviceId id, Stage stage)
{
    Device& target = device(id);
    const bool driver = target.spec.heldByAudioDriver;
    if (!driver && (stage == Stage::Probing || stage == Stage::CardUp || stage == Stage::ControlOpen))
        throw std::invalid_argument("without the audio driver there is nothing to probe");
    while (target.attached && target.stage < stage) {
        switch (target.stage) {
        case Stage::Enumerated:
            addQuietly(interfaceParagraph(target.interfacePath, false), std::nullopt);
            target.stage = Stage::InterfaceUp;
            break;
        case Stage::InterfaceUp:
            if (!driver) {
                announce(target.interfacePath, "add");
                target.stage = Stage::Settled;
                break;
            }
            {
                std::lock_guard lock(target.mutex);
                target.driverBound = true;
                target.probing = true;
                if (!target.linkDriver("snd-usb-audio"))
                    throw std::runtime_error("could not link the audio driver");
            }
            target.stage = Stage::Probing;
            break;
        case Stage::Probing: {
            // The kernel makes the node root's alone, from the start; udev gives it its group and
            // ACL later.
            std::optional<mode_t> mode = 0;
            if (target.spec.mixerNode == MixerNode::Missing)
                mode.reset();
            addQuietly(cardParagraphs(target.cardPath, target.mixerNode), mode);
            std::lock_guard lock(target.mutex);
            target.probing = false;
            target.stage = Stage::CardUp;
            break;
        }
        case Stage::CardUp: {
            if (target.spec.mixerNode != MixerNode::Missing)
                chmod((std::string(testbed_->root) + target.mixerNode).c_str(), 0666);
            target.stage = Stage::ControlOpen;
            break;
        }
        case Stage::ControlOpen: {
            announce(target.interfacePath, "add");
            announce(target.cardPath, "add");
            announce(target.cardPath + "/controlC" + target.mixerNode.substr(17), "add");
            announce(target.interfacePath, "bind");
            target.stage = Stage::Settled;
            break;
        }
        case Stage::Settled:
            break;
        }
    }
}

void EmulatedUsb::setUsbNodeAccess(DeviceId id, bool allowed)
{
    Device& target = device(id);
    chmod(target.nodePath.c_str(), allowed ? 0666 : 0);
    if (allowed)
        announce(target.syspath, "change");
}

void EmulatedUsb::announce(const std::string& devpath, const char* action)
{
    if (announcementObserver_)
        announcementObserver_(devpath, action);
    umockdev_testbed_uevent(testbed_->bed, devpath.c_str(), action);
}

namespace {

// Born with its mode: made aside, then moved into place, so that nobody meets it with another.
void makeNodeFile(const std::string& root, const std::string& node, mode_t mode)
{
    std::filesystem::create_directories(std::filesystem::path(node).parent_path());
    std::string aside = root + "/.node-XXXXXX";
    const int fd = mkstemp(aside.data());
    if (fd < 0)
        throw std::runtime_error("could not make a device node");
    const bool made = fchmod(fd, mode) == 0;
    close(fd);
    if (!made || rename(aside.c_str(), node.c_str()) != 0) {
        unlink(aside.c_str());
        throw std::runtime_error("could not put a device node in place");
    }
}

}  // namespace

// What umockdev's own adding does, without any uevent: the kernel has made these, udev has not
// announced them yet. Device nodes get `nodeMode`, or are not made. Only the lines this file writes
// are understood.
void EmulatedUsb::addQuietly(const std::string& description, std::optional<mode_t> nodeMode)
{
    const std::string root = testbed_->root;
    std::size_t at = 0;
    std::string devpath;
    std::string subsystem;
    std::string uevent;
    const auto finish = [&] {
        if (devpath.empty())
            return;
        const std::string directory = root + "/sys" + devpath;
        std::filesystem::create_directories(directory);
        if (FILE* file = std::fopen((directory + "/uevent").c_str(), "w")) {
            std::fputs(uevent.c_str(), file);
            std::fclose(file);
        }
        // As umockdev links them: the subsystem to its class folder, usb devices onto the bus.
        const auto depth = static_cast<std::size_t>(std::count(devpath.begin(), devpath.end(), '/'));
        std::string dots;
        for (std::size_t i = 0; i < depth; ++i)
            dots += "../";
        std::filesystem::create_directories(root + "/sys/class/" + subsystem);
        unlink((directory + "/subsystem").c_str());
        if (symlink((dots + "class/" + subsystem).c_str(), (directory + "/subsystem").c_str()) != 0)
            throw std::runtime_error("could not link a subsystem");
        const std::string name = devpath.substr(devpath.rfind('/') + 1);
        if (subsystem != "usb") {
            const std::string link = root + "/sys/class/" + subsystem + "/" + name;
            unlink(link.c_str());
            if (symlink(("../.." + devpath).c_str(), link.c_str()) != 0)
                throw std::runtime_error("could not link a device into its class");
        }
        if (subsystem == "usb") {
            const std::string link = root + "/sys/bus/usb/devices/" + name;
            std::filesystem::create_directories(root + "/sys/bus/usb/devices");
            unlink(link.c_str());
            if (symlink(("../../.." + devpath).c_str(), link.c_str()) != 0)
                throw std::runtime_error("could not link a device onto the bus");
        }
        devpath.clear();
        subsystem.clear();
        uevent.clear();
    };
    while (at < description.size()) {
        const std::size_t end = std::min(description.find('\n', at), description.size());
        const std::string line = description.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            finish();
            continue;
        }
        const std::string value = line.substr(3);
        const std::size_t equals = value.find('=');
        if (line[0] == 'P') {
            devpath = value;  // "/devices/..."
        } else if (line[0] == 'E') {
            if (value.compare(0, 10, "SUBSYSTEM=") == 0)
                subsystem = value.substr(10);
            else
                uevent += (value.compare(0, 8, "DEVNAME=") == 0 ? "DEVNAME=" + value.substr(13) : value) + "\n";
        } else if (line[0] == 'A' || line[0] == 'L') {
            const std::string file = root + "/sys" + devpath + "/" + value.substr(0, equals);
            std::string content = value.substr(equals + 1);
            std::filesystem::create_directories(std::filesystem::path(file).parent_path());
            if (line[0] == 'L') {
                unlink(file.c_str());
                if (symlink(content.c_str(), file.c_str()) != 0)
                    throw std::runtime_error("could not make a link");
                continue;
            }
            for (std::size_t escape; (escape = content.find("\\n")) != std::string::npos;)
                content.replace(escape, 2, "\n");
            if (FILE* out = std::fopen(file.c_str(), "w")) {
                std::fputs(content.c_str(), out);
                std::fclose(out);
            }
        } else if (line[0] == 'H') {
            const std::string file = root + "/sys" + devpath + "/" + value.substr(0, equals);
            const std::string digits = value.substr(equals + 1);
            Bytes bytes;
            for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
                bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
            std::filesystem::create_directories(root + "/sys" + devpath);
            if (FILE* out = std::fopen(file.c_str(), "wb")) {
                std::fwrite(bytes.data(), 1, bytes.size(), out);
                std::fclose(out);
            }
        } else if (line[0] == 'N' && nodeMode) {
            makeNodeFile(root, root + "/dev/" + value, *nodeMode);
        }
    }
    finish();
}

void EmulatedUsb::unplug(DeviceId id)
{
    Device& gone = device(id);
    if (!gone.attached)
        return;
    {
        std::lock_guard lock(gone.mutex);
        gone.vanished = true;
        gone.driverBound = false;
        gone.updateReadiness();
    }
    // The kernel takes the interface away first, and says so.
    if (gone.stage >= Stage::InterfaceUp)
        announce(gone.interfacePath, "remove");
    announce(gone.syspath, "remove");
    umockdev_testbed_remove_device(testbed_->bed, gone.syspath.c_str());
    umockdev_testbed_detach_ioctl(testbed_->bed, gone.devnode.c_str(), nullptr);
    if (!gone.mixerNode.empty())
        umockdev_testbed_detach_ioctl(testbed_->bed, gone.mixerNode.c_str(), nullptr);
    // The testbed leaves the bus's links behind, which would stop the port from being used again.
    const std::string links = std::string(testbed_->root) + "/sys/bus/usb/devices/";
    unlink((links + gone.sysName).c_str());
    unlink((links + gone.sysName + ":1.0").c_str());
    gone.attached = false;
}

EmulatedUsb::Device& EmulatedUsb::device(DeviceId id) const
{
    if (id < 0 || static_cast<std::size_t>(id) >= devices_.size())
        throw std::out_of_range("no such emulated device");
    return *devices_[static_cast<std::size_t>(id)];
}

void EmulatedUsb::script(DeviceId id, std::deque<Answer> answers)
{
    Device& target = device(id);
    std::lock_guard lock(target.mutex);
    target.answers = std::move(answers);
}

void EmulatedUsb::setReadAnswer(DeviceId id, std::uint8_t value)
{
    Device& target = device(id);
    std::lock_guard lock(target.mutex);
    target.readAnswer = value;
}

std::vector<ControlRecord> EmulatedUsb::requests(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    return target.records;
}

int EmulatedUsb::driverDetaches(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    return target.detaches;
}

int EmulatedUsb::driverReattaches(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    return target.reattaches;
}

void EmulatedUsb::failRebinds(DeviceId id, int count)
{
    Device& target = device(id);
    std::lock_guard lock(target.mutex);
    target.failingRebinds = count;
}

void EmulatedUsb::busyRebinds(DeviceId id, int count)
{
    Device& target = device(id);
    std::lock_guard lock(target.mutex);
    target.busyRebinds = count;
}

int EmulatedUsb::rebindAttempts(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    return target.rebindAttempts;
}

int EmulatedUsb::detachesWhileProbing(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    return target.detachesWhileProbing;
}

bool EmulatedUsb::driverBound(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    return target.driverBound;
}

// The testbed is not told when a handle closes; the process's descriptor table knows.
int EmulatedUsb::openHandles(DeviceId id) const
{
    const Device& target = device(id);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == target.nodePath)
            ++count;
    }
    return count - (target.fifo >= 0 ? 1 : 0);
}

std::filesystem::path EmulatedUsb::nodeFile(DeviceId id) const
{
    return device(id).nodePath;
}

std::filesystem::path EmulatedUsb::mixerNodeFile(DeviceId id) const
{
    return device(id).mixerFile;
}

int EmulatedUsb::claimedInterfaces(DeviceId id) const
{
    const Device& target = device(id);
    std::lock_guard lock(target.mutex);
    return static_cast<int>(target.claimed.size());
}

}  // namespace emulation

