// The kernel's and udev's side of a plug-in: the device, its interface, card and nodes laid out in
// the testbed's sysfs and /dev, stage by stage, and the uevents that tell of them in the kernel's
// order; unplugging takes them away again.
#include "UsbfsDevice.h"

namespace emulation {

namespace {

// ALSA's major, and the minor of card N's control device with static minors.
std::string controlDeviceNumber(const std::string& mixerNode)
{
    // Card 2, with node /dev/snd/controlC2, gives 32 * 2 = 64 and so "116:64".
    return "116:" + std::to_string(32 * std::stoi(mixerNode.substr(std::string("/dev/snd/controlC").size())));
}

// The letter before each colon says what a line is, and an empty line ends the paragraph. The
// doubled backslashes leave a literal \n in the text, which addQuietly turns into a real line end
// when it writes the attribute file. substr(5) takes "/dev/" off the node's path.
std::string usbDeviceParagraph(const std::string& sysName, const std::string& devnode, int devnum,
                               const Bytes& descriptors, std::chrono::milliseconds connectedFor)
{
    char number[4];
    // Device numbers run from 2 to 127, so three digits and the closing null fill the buffer
    // exactly. DEVNUM is padded ("005") while the devnum attribute is plain ("5").
    std::snprintf(number, sizeof number, "%03d", devnum);
    return "P: /devices/usb1/" + sysName + "\nN: " + devnode.substr(5) +
           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=" + number +
           "\nE: DEVNAME=" + devnode + "\nA: busnum=1\\n\nA: devnum=" + std::to_string(devnum) +
           "\\n\nA: bConfigurationValue=1\\n\nA: speed=12\\n\nA: power/connected_duration=" +
           std::to_string(connectedFor.count()) + "\\n\nH: descriptors=" + hex(descriptors) + "\n\n";
}

// substr(4) takes "/sys" off the path, since a P line starts at "/devices". The driver link climbs
// four levels, from /sys/devices/usb1/1-1/1-1:1.0 up to /sys, before it goes down into bus/usb.
std::string interfaceParagraph(const std::string& interfacePath, bool bound)
{
    return "P: " + interfacePath.substr(4) + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: INTERFACE=1/1/0\n" +
           (bound ? "E: DRIVER=snd-usb-audio\nL: driver=../../../../bus/usb/drivers/snd-usb-audio\n" : "") +
           "A: bInterfaceNumber=00\\n\nA: bInterfaceClass=01\\n\nA: bInterfaceSubClass=01\\n\n\n";
}

// Two paragraphs, the card and below it its control device. Only the second has an N line, so only
// it can get a node in /dev.
std::string cardParagraphs(const std::string& cardPath, const std::string& mixerNode)
{
    const std::string number = mixerNode.substr(std::string("/dev/snd/controlC").size());
    return "P: " + cardPath.substr(4) + "\nE: SUBSYSTEM=sound\n\nP: " + cardPath.substr(4) + "/controlC" + number +
           "\nN: " + mixerNode.substr(5) + "\nE: SUBSYSTEM=sound\nE: DEVNAME=" + mixerNode +
           "\nA: dev=" + controlDeviceNumber(mixerNode) + "\\n\n\n";
}

}  // namespace

// Fills in a device that is not on the bus yet: it only gets its names, numbers and ioctl handlers
// here. Nothing is in sysfs, and `attached` is set later by add.
std::unique_ptr<EmulatedUsb::Device> EmulatedUsb::newDevice(const DeviceSpec& spec)
{
    auto device = std::make_unique<Device>();
    device->spec = spec;
    // The index the device will have once add appends it, so no other device may be added between
    // this call and add.
    device->id = static_cast<DeviceId>(devices_.size());
    device->observer = &observer_;
    device->mixerObserver = &mixerObserver_;
    device->root = testbed_->root;
    device->devnum = freeDevnum();
    lastDevnum_ = device->devnum;
    device->port = freePort();
    // The first device on an empty bus gets port 1 and address 2: sysName "1-1", node
    // /dev/bus/usb/001/002 and interface directory "1-1:1.0".
    device->sysName = "1-" + std::to_string(device->port);
    char number[4];
    std::snprintf(number, sizeof number, "%03d", device->devnum);
    device->devnode = std::string("/dev/bus/usb/001/") + number;
    device->syspath = "/sys/devices/usb1/" + device->sysName;
    device->interfacePath = device->syspath + "/" + device->sysName + ":1.0";
    device->nodePath = std::string(testbed_->root) + device->devnode;

    device->handler = umockdev_ioctl_base_new();
    // The handler keeps the plain pointer. It stays good when the unique_ptr moves into devices_,
    // as only the pointer moves and not the Device.
    g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(&Device::onIoctl), device.get());
    if (!umockdev_testbed_attach_ioctl(testbed_->bed, device->devnode.c_str(), device->handler, nullptr))
        throw std::runtime_error("could not attach the usbfs emulation");
    if (spec.heldByAudioDriver) {
        // Card numbers count up and are not given out again after an unplug, unlike ports.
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
    // The sysfs descriptors file holds the device descriptor with the configuration right behind
    // it, so the two are joined before they become one run of hex digits.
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
    // A node left at this path by an earlier device with the same address would make mkfifo fail.
    unlink(device.nodePath.c_str());
    if (mkfifo(device.nodePath.c_str(), 0666) != 0 || chmod(device.nodePath.c_str(), 0666) != 0)
        throw std::runtime_error("could not make the device node");
    // Opened for both reading and writing, a FIFO needs no partner at the other end, so this open
    // does not wait. The descriptor belongs to the emulation, and openHandles takes it off its
    // count.
    device.fifo = ::open(device.nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    std::lock_guard lock(device.mutex);
    device.updateReadiness();
}

// Unplugged devices keep their place in devices_, so an id stays a valid index for as long as the
// bus lives.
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
    // No node mode is given, because makeNode makes this node itself, as a FIFO; with a mode,
    // addQuietly would put a plain file there.
    addQuietly(usbDeviceDescription(*device, spec.connectedFor), std::nullopt);
    makeNode(*device);
    addQuietly(interfaceParagraph(device->interfacePath, spec.heldByAudioDriver), std::nullopt);
    if (spec.claimedByOtherProgram && !device->linkDriver("usbfs"))
        throw std::runtime_error("could not link the interface's driver");
    if (spec.heldByAudioDriver) {
        // An empty mode leaves the card in sysfs without its node in /dev, which is what
        // MixerNode::Missing asks for.
        std::optional<mode_t> mixerMode = 0666;
        if (spec.mixerNode == MixerNode::Missing)
            mixerMode.reset();
        addQuietly(cardParagraphs(device->cardPath, device->mixerNode), mixerMode);
        enterUdevDatabase(*device);
    }
    device->stage = Stage::Settled;
    // The reference outlives the move below: the Device stays where it is on the heap even when
    // devices_ grows.
    const Device& added = *device;
    const DeviceId id = add(std::move(device));
    // The device is in devices_ before the first uevent, so an announcement observer can already
    // look it up by its id.
    announce(added.syspath, "add");
    announce(added.interfacePath, "add");
    if (spec.heldByAudioDriver) {
        announce(added.cardPath, "add");
        // "/dev/snd/controlC" has 17 characters, so what is left of the node's path is the card
        // number.
        announce(added.cardPath + "/controlC" + added.mixerNode.substr(17), "add");
        announce(added.interfacePath, "bind");
    }
    return id;
}

// Unlike plug, this announces the USB device while nothing else of it exists, and leaves the rest
// to advance. The age in sysfs comes from `connectedFor` here and not from the spec.
DeviceId EmulatedUsb::plugStaged(const DeviceSpec& spec, Stage stage, std::chrono::milliseconds connectedFor)
{
    std::unique_ptr<Device> device = newDevice(spec);
    device->stage = Stage::Enumerated;
    addQuietly(usbDeviceDescription(*device, connectedFor), std::nullopt);
    makeNode(*device);
    const DeviceId id = add(std::move(device));
    announce(devices_.back()->syspath, "add");
    advance(id, stage);
    // advance lays the queue out only after a step it takes, so a plug-in that stops at Enumerated
    // needs this call.
    layOutUdevQueue();
    return id;
}

// Takes one stage per turn until `stage` is reached, so no step in between is skipped. From
// Enumerated to CardUp with the audio driver it passes InterfaceUp and Probing. A stage already
// reached, or an unplugged device, makes it do nothing.
void EmulatedUsb::advance(DeviceId id, Stage stage)
{
    Device& target = device(id);
    const bool driver = target.spec.heldByAudioDriver;
    if (!driver && (stage == Stage::Probing || stage == Stage::CardUp || stage == Stage::ControlOpen))
        throw std::invalid_argument("without the audio driver there is nothing to probe");
    while (target.attached && target.stage < stage) {
        switch (target.stage) {
        case Stage::Enumerated:
            // Described without a driver even when one will come: the step to Probing links it.
            addQuietly(interfaceParagraph(target.interfacePath, false), std::nullopt);
            target.stage = Stage::InterfaceUp;
            break;
        case Stage::InterfaceUp:
            // Without the driver the next stage is Settled at once; announcing the interface is
            // all that remains.
            if (!driver) {
                announce(target.interfacePath, "add");
                target.stage = Stage::Settled;
                break;
            }
            {
                // The emulation's own thread answers requests meanwhile, so the two flags and the
                // driver link change together under the lock.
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
            // ACL later. udev has not read the card's events yet.
            std::optional<mode_t> mode = target.spec.mixerNodeOpenFromTheStart ? 0666 : 0;
            if (target.spec.mixerNode == MixerNode::Missing)
                mode.reset();
            addQuietly(cardParagraphs(target.cardPath, target.mixerNode), mode);
            // Probing ends only after the card's files are in place, so whoever finds it over also
            // finds the card.
            std::lock_guard lock(target.mutex);
            target.probing = false;
            target.stage = Stage::CardUp;
            break;
        }
        case Stage::CardUp: {
            // udev has read the event and run its rules: the database has the device, the node its
            // access; the rules' programs are still to run.
            enterUdevDatabase(target);
            // A missing node stays missing; there is nothing to open up.
            if (target.spec.mixerNode != MixerNode::Missing)
                chmod((std::string(testbed_->root) + target.mixerNode).c_str(), 0666);
            target.stage = Stage::ControlOpen;
            break;
        }
        case Stage::ControlOpen: {
            // The order plug uses too: parents before children, and the driver's bind last, once
            // its card has been told of.
            announce(target.interfacePath, "add");
            announce(target.cardPath, "add");
            announce(target.cardPath + "/controlC" + target.mixerNode.substr(17), "add");
            announce(target.interfacePath, "bind");
            target.stage = Stage::Settled;
            break;
        }
        // The loop does not get here, as no stage comes after Settled; the case completes the
        // switch.
        case Stage::Settled:
            break;
        }
        // Done after each step and not once at the end, so the marker fits the stage whenever a
        // later step announces something.
        layOutUdevQueue();
    }
}

std::string EmulatedUsb::udevRuntime() const
{
    return std::string(testbed_->root) + "/run/udev";
}

// An empty plain file stands in for udevd's control socket; its being there or not is the whole
// state. The queue and the database are left as they are.
void EmulatedUsb::setUdevRunning(bool running)
{
    std::filesystem::create_directories(udevRuntime());
    const std::string control = udevRuntime() + "/control";
    if (!running)
        unlink(control.c_str());
    else if (FILE* file = std::fopen(control.c_str(), "w"))
        std::fclose(file);
}

// udevd keeps its queue's marker while it holds any event, from reading it off the kernel's socket
// until that event's programs have run and it has been announced.
void EmulatedUsb::layOutUdevQueue()
{
    // One marker serves the whole bus: a device at CardUp does not hold it, but another one at
    // Probing does. Enumerated and Settled count as idle, as do unplugged devices.
    const bool busy = std::any_of(devices_.begin(), devices_.end(), [](const auto& each) {
        return each->attached &&
               (each->stage == Stage::InterfaceUp || each->stage == Stage::Probing || each->stage == Stage::ControlOpen);
    });
    const std::string queue = udevRuntime() + "/queue";
    if (!busy)
        unlink(queue.c_str());
    else if (FILE* file = std::fopen(queue.c_str(), "w"))
        std::fclose(file);
}

// udev names the entry of a character device "c" and its number, so card 0's control device is
// found under data/c116:0.
std::string EmulatedUsb::udevDatabaseEntry(const Device& device) const
{
    return udevRuntime() + "/data/c" + controlDeviceNumber(device.mixerNode);
}

void EmulatedUsb::enterUdevDatabase(const Device& device)
{
    std::filesystem::create_directories(udevRuntime() + "/data");
    if (FILE* file = std::fopen(udevDatabaseEntry(device).c_str(), "w")) {
        // I: is when udev first handled the device, in microseconds, and G: is a tag; uaccess
        // marks devices that the user at the seat may open.
        std::fputs("I:1\nG:uaccess\n", file);
        std::fclose(file);
    }
}

// Taking access away is silent; only granting it sends a "change" uevent. Mode 0 does not keep
// root out.
void EmulatedUsb::setUsbNodeAccess(DeviceId id, bool allowed)
{
    Device& target = device(id);
    chmod(target.nodePath.c_str(), allowed ? 0666 : 0);
    if (allowed)
        announce(target.syspath, "change");
}

// The observer runs to its end before the uevent goes out, so it sees the state from before any
// listener could react.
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
    // Kept under the testbed's root, so that the rename stays within one file system and is a
    // single step. mkstemp writes the name it chose into this string, which therefore cannot be
    // const.
    std::string aside = root + "/.node-XXXXXX";
    const int fd = mkstemp(aside.data());
    if (fd < 0)
        throw std::runtime_error("could not make a device node");
    // mkstemp makes the file with mode 0600; fchmod sets the wanted mode exactly, as the umask
    // does not touch it.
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
    // Completes the paragraph read so far: writes its uevent file and its links. It has to wait
    // for the paragraph's end, as the subsystem and properties come on separate lines. With no
    // paragraph open it does nothing.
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
        // One "../" for each slash leads from the device's directory up to /sys:
        // "/devices/usb1/1-1" has three, giving "../../../class/usb".
        std::string dots;
        for (std::size_t i = 0; i < depth; ++i)
            dots += "../";
        std::filesystem::create_directories(root + "/sys/class/" + subsystem);
        // symlink does not replace an existing name, so what an earlier device left here has to go
        // first.
        unlink((directory + "/subsystem").c_str());
        if (symlink((dots + "class/" + subsystem).c_str(), (directory + "/subsystem").c_str()) != 0)
            throw std::runtime_error("could not link a subsystem");
        const std::string name = devpath.substr(devpath.rfind('/') + 1);
        // From /sys/class/sound two levels up is /sys, so card0 links to
        // "../../devices/usb1/1-1/1-1:1.0/sound/card0".
        if (subsystem != "usb") {
            const std::string link = root + "/sys/class/" + subsystem + "/" + name;
            unlink(link.c_str());
            if (symlink(("../.." + devpath).c_str(), link.c_str()) != 0)
                throw std::runtime_error("could not link a device into its class");
        }
        // The bus folder lies one level deeper than a class folder, hence three levels up. Both
        // the device and its interface get a link here.
        if (subsystem == "usb") {
            const std::string link = root + "/sys/bus/usb/devices/" + name;
            std::filesystem::create_directories(root + "/sys/bus/usb/devices");
            unlink(link.c_str());
            if (symlink(("../../.." + devpath).c_str(), link.c_str()) != 0)
                throw std::runtime_error("could not link a device onto the bus");
        }
        // Nothing may leak into the next paragraph, and an empty devpath is what makes a second
        // finish harmless.
        devpath.clear();
        subsystem.clear();
        uevent.clear();
    };
    while (at < description.size()) {
        // A last line without a line end gives npos, which min turns into the end of the text.
        const std::size_t end = std::min(description.find('\n', at), description.size());
        const std::string line = description.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            finish();
            continue;
        }
        // Drops the letter, the colon and the space. A shorter line makes substr throw.
        const std::string value = line.substr(3);
        const std::size_t equals = value.find('=');
        if (line[0] == 'P') {
            devpath = value;  // "/devices/..."
        } else if (line[0] == 'E') {
            // The subsystem becomes a link and stays out of the uevent file. DEVNAME loses its
            // "/dev/", as in the kernel's own file: 13 characters are cut from
            // "DEVNAME=/dev/bus/usb/001/002", leaving bus/usb/001/002.
            if (value.compare(0, 10, "SUBSYSTEM=") == 0)
                subsystem = value.substr(10);
            else
                uevent += (value.compare(0, 8, "DEVNAME=") == 0 ? "DEVNAME=" + value.substr(13) : value) + "\n";
        } else if (line[0] == 'A' || line[0] == 'L') {
            // Relies on the P line having come first. The name may hold a folder, as
            // power/connected_duration does, so the file's parent is made and not just the
            // device's directory.
            const std::string file = root + "/sys" + devpath + "/" + value.substr(0, equals);
            std::string content = value.substr(equals + 1);
            std::filesystem::create_directories(std::filesystem::path(file).parent_path());
            if (line[0] == 'L') {
                unlink(file.c_str());
                if (symlink(content.c_str(), file.c_str()) != 0)
                    throw std::runtime_error("could not make a link");
                continue;
            }
            // "12\n" spelled with a literal backslash becomes 12 and a real line end. The
            // replacement holds no backslash, so the search moves on and ends.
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
            // Two digits make a byte: "1201" gives 0x12 and 0x01. An odd digit at the end is left
            // out.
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
    // Covers a description that does not end in an empty line; after one that does, there is
    // nothing left to write.
    finish();
}

// Undoes plug from the device's side outwards: its state first, then the uevents, then the files
// and handlers. A second call for the same device returns at once.
void EmulatedUsb::unplug(DeviceId id)
{
    Device& gone = device(id);
    if (!gone.attached)
        return;
    {
        // Marked as gone before the first uevent, so a request arriving in between already meets a
        // vanished device. The lock is let go before announcing, as an observer may ask the bus
        // things that take it.
        std::lock_guard lock(gone.mutex);
        gone.vanished = true;
        gone.driverBound = false;
        gone.updateReadiness();
    }
    // The kernel takes the interface away first, and says so; udev forgets the control device.
    if (gone.stage >= Stage::InterfaceUp)
        announce(gone.interfacePath, "remove");
    // Follows the interface's removal, child before parent. A device still at Enumerated has no
    // interface to take away, so this is its only uevent.
    announce(gone.syspath, "remove");
    if (!gone.mixerNode.empty())
        unlink(udevDatabaseEntry(gone).c_str());
    umockdev_testbed_remove_device(testbed_->bed, gone.syspath.c_str());
    umockdev_testbed_detach_ioctl(testbed_->bed, gone.devnode.c_str(), nullptr);
    if (!gone.mixerNode.empty())
        umockdev_testbed_detach_ioctl(testbed_->bed, gone.mixerNode.c_str(), nullptr);
    // The testbed leaves the bus's links behind, which would stop the port from being used again.
    const std::string links = std::string(testbed_->root) + "/sys/bus/usb/devices/";
    unlink((links + gone.sysName).c_str());
    unlink((links + gone.sysName + ":1.0").c_str());
    // Until here freePort and freeDevnum treat the port and address as taken, so they are free
    // only once the old device's traces are gone. The queue is laid out afterwards so that this
    // device no longer counts as busy.
    gone.attached = false;
    layOutUdevQueue();
}

}  // namespace emulation
