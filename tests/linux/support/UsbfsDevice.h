// The usbfs side of an emulated device: its descriptors, and what usbfs and the device behind it
// answer to a program's ioctls (URBs, claims, the audio driver taken off and bound again).
// Internal to the emulation: EmulatedUsb.cpp and EmulatedSysfs.cpp share it.
#pragma once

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

using Bytes = std::vector<std::uint8_t>;

// Gives two lower-case digits for each byte, so 0x0A 0xFF becomes "0aff"; the buffer's third
// character is for the terminating null.
inline std::string hex(const Bytes& bytes)
{
    std::string text;
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// Vendor and product go in low byte first, as USB orders them: vendor 0x1D6B is stored as 6B 1D.
inline Bytes deviceDescriptor(std::uint16_t vendor, std::uint16_t product, std::uint8_t deviceClass)
{
    return {0x12, 0x01, 0x10, 0x01, deviceClass, 0x00, 0x00, 0x08,
            static_cast<std::uint8_t>(vendor & 0xFF), static_cast<std::uint8_t>(vendor >> 8),
            static_cast<std::uint8_t>(product & 0xFF), static_cast<std::uint8_t>(product >> 8),
            0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
}

// One configuration: the audio control interface 0 with input terminal 1 -> feature unit 13 ->
// output terminal 3, as the DRC request expects to find it.
inline Bytes audioConfiguration(bool masterLoudness)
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
    // The total length is known only once the class-specific part is in: 18 + 42 = 60 bytes. Only
    // the low length byte is set, so the whole has to stay below 256 bytes.
    config[2] = static_cast<std::uint8_t>(config.size());
    return config;
}

// The configuration follows the device descriptor directly. Its total length is written out as
// 0x19, the 25 bytes listed, so adding or removing bytes means changing that number too.
inline Bytes rootHubDescriptors()
{
    Bytes bytes = deviceDescriptor(0x1D6B, 0x0002, 0x09);
    const Bytes config = {0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xE0, 0x00, 0x09, 0x04, 0x00, 0x00,
                          0x01, 0x09, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0C};
    bytes.insert(bytes.end(), config.begin(), config.end());
    return bytes;
}

// Owns one reference to a piece of ioctl data and drops it at the end of the scope. Copying is
// barred because two owners would drop the same reference twice.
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

// Follows the pointer stored at offset in from and gives a local copy of the length bytes it
// points to. Changes to that copy go back to the program when the request is completed, so
// handlers write their results before they call done.
inline DataRef resolve(UMockdevIoctlData* from, std::size_t offset, std::size_t length)
{
    return DataRef(umockdev_ioctl_data_resolve(from, offset, length, nullptr));
}


struct EmulatedUsb::Testbed {
    // bed has to stay declared before root, since members are initialised in order of declaration
    // and root is asked of bed.
    Testbed() : bed(umockdev_testbed_new()), root(umockdev_testbed_get_root_dir(bed)) {}
    ~Testbed()
    {
        g_object_unref(bed);
        g_free(root);
    }
    UMockdevTestbed* bed;
    gchar* root;
};

// Answered on the testbed's worker thread.
struct EmulatedUsb::Device {
    // One submitted control request. It has no destructor, so it can be copied between flying and
    // reapable while the single reference in data travels with it; whoever takes it out for good
    // has to drop that reference.
    struct Urb {
        UMockdevIoctlData* data;  // referenced while the URB is ours
        // usbfs keeps URBs per open file: only the connection that submitted one reaps or discards it,
        // so that the utility and the agent may talk to one device at once.
        const UMockdevIoctlClient* owner = nullptr;
        // Zero or a negative errno, as usbfs puts it in the URB's status field.
        int status = 0;
        // Data bytes transferred, not counting the 8 setup bytes.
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

    // Held by onIoctl and onMixerIoctl for a whole request, so requests to the USB node and to the
    // mixer node never change this state at the same time. The handlers below rely on it being
    // held already.
    mutable std::mutex mutex;
    // The answers lined up for coming control requests. Requests from programs and from the audio
    // driver take from the same queue, so their order decides who gets which.
    std::deque<Answer> answers;
    std::uint8_t readAnswer = 0;  // the loudness control's current value, as GET_CUR reads it
    std::optional<long> driverCache;  // what the audio driver last read or wrote
    std::vector<ControlRecord> records;
    // URBs answered with silence: they stay here until their owner discards them.
    std::vector<Urb> flying;
    std::deque<Urb> reapable;
    std::set<unsigned> claimed;
    bool vanished = false;
    bool driverBound = false;
    bool probing = false;  // bound, its card not made yet
    int detaches = 0;
    int reattaches = 0;
    // How many coming rebinds end with no driver taking the interface; each such attempt uses one
    // up.
    int failingRebinds = 0;
    // How many coming rebinds are refused with EBUSY. These are used up before failingRebinds.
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
        // URBs that were never reaped still hold the reference taken in submit.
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
        // A vanished device counts as ready even with nothing to reap, so a program waiting on the
        // node wakes up and gets ENODEV from its next reap.
        const bool ready = !reapable.empty() || vanished;
        static const char filler[4096] = {};
        if (ready) {
            char sink[4096];
            // Emptying the FIFO makes it writable, and filling it below takes that away. Both
            // loops end only when the call moves no more bytes, so the descriptor has to be
            // non-blocking; otherwise the thread would hang here with the mutex held.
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
        // symlink fails on a name that exists, so the old link goes first. With a null name that
        // removal is the whole job, and the result is true.
        unlink(link.c_str());
        return !name || symlink((std::string("../../../../bus/usb/drivers/") + name).c_str(), link.c_str()) == 0;
    }

    DeviceFiles files() const { return {nodePath, mixerFile}; }

    void record(ControlRecord record)
    {
        // The record is stored first, so the observer gets a reference to the stored one. The
        // observer runs with the mutex held when called from a request, and must not lock it
        // again.
        records.push_back(std::move(record));
        if (observer && *observer)
            (*observer)(id, files(), records.back());
    }

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto& device = *static_cast<Device*>(self);
        std::lock_guard lock(device.mutex);
        const gboolean handled = device.handle(client);
        // A request may add or take reapable URBs, so readiness is worked out anew after each one,
        // under the same lock.
        device.updateReadiness();
        return handled;
    }

    // Takes the next answer off the queue; with none left, requests simply succeed.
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
        // Setup bytes for SET_CUR or GET_CUR on the loudness control (0x0A) of unit 13 (0x0D),
        // interface 0, with one data byte. submit recognises the same request and control bytes
        // when a program sends them.
        record.setup = {static_cast<std::uint8_t>(set ? 0x21 : 0xA1), static_cast<std::uint8_t>(set ? 0x01 : 0x81),
                        0x00, 0x0A, 0x00, 0x0D, 0x01, 0x00};
        record.at = std::chrono::steady_clock::now();
        record.fromAudioDriver = true;
        // Any answer but Complete counts as a failure here. Then neither readAnswer nor value
        // changes, yet the request is still recorded, with the value as it stood.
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
        // A numid other than 0 decides alone, as in ALSA; only with 0 do the interface, index and
        // name count.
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
        // The control exists only through the audio driver, so a detached driver ends it just as a
        // vanished device does.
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
            // A caller that asked by name learns the number here and can use it in later reads and
            // writes.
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
            // A write also needs the present value, to tell whether it changes anything. With the
            // device at 0 and nothing cached, writing 1 sends GET_CUR and then SET_CUR; writing 1
            // again sends nothing.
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
            // The observer hears of each write that gets this far, before any SET_CUR is sent, and
            // also of those that change nothing and stop here.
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
            // FALSE tells umockdev that the request was not handled; nothing has been completed
            // for it.
            return FALSE;
        }
    }

    // True when the audio driver or another program has the interface. Claims made through this
    // node are not counted here; they are in claimed, and callers check them separately.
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
        // Reaping and discarding still work on a vanished device, so that a program can collect
        // its outstanding URBs. This keeps the promise of USBDEVFS_CAP_REAP_AFTER_DISCONNECT given
        // below.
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
            // erase returns the number removed, so releasing an interface that was not claimed
            // gives EINVAL and leaves the driver link alone.
            if (!claimed.erase(interface))
                return done(-1, EINVAL);
            linkDriver(nullptr);
            return done(0, 0);
        }
        case USBDEVFS_GETDRIVER: {
            DataRef query = resolve(arg, 0, sizeof(usbdevfs_getdriver));
            auto* driver = reinterpret_cast<usbdevfs_getdriver*>(query.data->data);
            // The name stays null when nothing is bound to the interface, which is answered with
            // ENODATA.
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
            // USBDEVFS_IOCTL wraps a second request aimed at one interface; detaching and
            // rebinding the driver both arrive this way.
            const auto* inner = reinterpret_cast<const usbdevfs_ioctl*>(command.data->data);
            if (inner->ifno != 0)
                return done(-1, EINVAL);
            if (inner->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                if (!driverBound)
                    return done(-1, ENODATA);
                driverBound = false;
                ++detaches;
                // Counted as well as the ordinary detach, to show that the driver was taken off
                // before its card was made.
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
                // Attempts count only from here, past the checks for a holder and for a driver at
                // all. With one busy and one failing rebind set, three attempts answer EBUSY, 0
                // and 1, leaving rebindAttempts 3 and reattaches raised by one.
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
            // The argument is the URB's address in the program's memory. It serves only as a key,
            // compared with the address noted at submission, and is not followed.
            std::memcpy(&address, arg->data, sizeof address);
            const auto found = std::find_if(flying.begin(), flying.end(),
                                            [&](const Urb& urb) {
                                                return urb.owner == client && urb.data->client_addr == address;
                                            });
            if (found == flying.end())
                return done(-1, EINVAL);
            // Copied out because erasing ends the iterator's life. A discarded URB is not finished
            // yet: it moves to reapable with -ENOENT, and its owner still has to reap it.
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
        // A control URB's buffer starts with the 8 setup bytes, so a shorter one cannot hold a
        // request.
        if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8)
            return done(-1, EINVAL);
        DataRef buffer = resolve(urbData.data, offsetof(usbdevfs_urb, buffer), urb->buffer_length);
        ControlRecord record;
        std::copy_n(buffer.data->data, 8, record.setup.begin());
        record.at = std::chrono::steady_clock::now();
        // The top bit of the first setup byte gives the direction: set means that the device sends
        // the data.
        const bool toHost = (record.setup[0] & 0x80) != 0;
        // The length is stored low byte first, so bytes 02 01 mean 2 + 256 = 258.
        const int length = record.setup[6] | (record.setup[7] << 8);
        // usbfs refuses a request to an interface that someone else holds.
        if ((record.setup[0] & 0x1F) == 1 && holdsInterface(record.setup[4]) && !claimed.count(record.setup[4]))
            return done(-1, EBUSY);

        // Taken only after the refusals above, so a refused request uses up no answer and leaves
        // no record.
        const Answer answer = nextAnswer();
        // urbData drops its reference when this method ends, so the URB kept for later needs one
        // of its own.
        Urb pending{umockdev_ioctl_data_ref(urbData.data), client, 0, 0, {}};
        if (!toHost)
            record.data.assign(buffer.data->data + 8, buffer.data->data + 8 + length);
        switch (answer) {
        case Answer::Complete:
            pending.actual = length;
            // Setting the loudness control changes what later reads return, whether they come from
            // a program or from the audio driver.
            if (!toHost && length >= 1 && record.setup[1] == 0x01 && record.setup[3] == 0x0A)
                readAnswer = record.data[0];
            if (toHost) {
                // Only the first byte carries the control's value; the rest are zero. A read of 2
                // bytes with the value 1 gives 01 00.
                pending.answer.assign(static_cast<std::size_t>(length), 0);
                if (length > 0)
                    pending.answer[0] = readAnswer;
                record.data = pending.answer;
            }
            break;
        // Success with no data: status and actual both stay 0.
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
        // The URB that meets the disconnect can still be reaped, with -ENODEV, while new
        // submissions are refused from now on.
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
        // Submitting succeeds whatever the answer was; a stall or protocol error shows only in the
        // status of the reaped URB.
        return done(0, 0);
    }

    template <typename Done>
    gboolean reap(const UMockdevIoctlClient* client, UMockdevIoctlData* arg, const Done& done)
    {
        // Takes the oldest finished URB of this connection, passing over those of others. Both
        // reap requests come here and neither waits: with nothing to take, the answer is EAGAIN,
        // or ENODEV once the device has vanished.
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
        // The program gets back the pointer to the URB it submitted, by which it knows which
        // request has finished. The reference from submit is dropped only after the slot has been
        // set.
        umockdev_ioctl_data_set_ptr(slot.data, 0, urb.data);
        umockdev_ioctl_data_unref(urb.data);
        return done(0, 0);
    }
};

}  // namespace emulation
