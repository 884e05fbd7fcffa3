/*
 * Runs a private dbus-daemon in a temporary folder and points DBUS_SYSTEM_BUS_ADDRESS at its
 * socket, so that sd_bus_open_system in this process reaches it. The constructor returns only once
 * the bus answers. A client connection, opened on first use, then serves the queries and signals,
 * and the mock logind is a second child process that connects to the same bus. The destructor
 * closes the connection, ends both children, restores the address and deletes the folder.
 */
#include "PrivateSystemBus.h"

#include "TemporaryHome.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// Asks `ready` before looking at the clock, so it is called at least once. The limit is checked
// only between calls, so a slow `ready` can overrun it.
template <typename Ready>
bool waitUntil(Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// sd-bus reports failure as a negative errno value; zero and positive results both pass.
void check(int result, const char* what)
{
    if (result < 0)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result));
}

}  // namespace

PrivateSystemBus::PrivateSystemBus()
{
    // An unset variable leaves savedAddress_ without a value, so the destructor can tell it from
    // one set to an empty string.
    if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        savedAddress_ = address;
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and `pattern`
    // holds the real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "qlx-bus-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    const auto socket = folder_ / "system_bus_socket";
    // Everything allowed: the rules under test are ours, not the bus's.
    writeFile(folder_ / "bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <listen>unix:path=" + socket.string() + "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow own=\"*\"/>\n"
              "    <allow send_destination=\"*\"/>\n"
              "    <allow receive_sender=\"*\"/>\n"
              "  </policy>\n"
              "</busconfig>\n");
    // With --nofork the daemon stays in the process started here, so daemon_ holds the bus itself
    // and not a parent that exits.
    daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (folder_ / "bus.conf").string()});
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    // Starting the process does not mean the socket exists yet. Opening a connection alone proves
    // little, since sd-bus finishes connecting later, so each try also waits for a reply to GetId.
    if (!waitUntil([&] {
            sd_bus* probe = nullptr;
            const bool up = sd_bus_open_system(&probe) >= 0 &&
                            sd_bus_call_method(probe, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr, "") >= 0;
            sd_bus_flush_close_unref(probe);
            return up;
        }))
        throw std::runtime_error("the private bus did not come up");
}

PrivateSystemBus::~PrivateSystemBus()
{
    sd_bus_flush_close_unref(client_);
    logind_.reset();
    daemon_.reset();
    if (savedAddress_)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress_->c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The error_code overload keeps a failed deletion from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

sd_bus* PrivateSystemBus::client()
{
    if (!client_)
        check(sd_bus_open_system(&client_), "connecting the test client");
    return client_;
}

// Returns an empty string both when nobody owns the name and when the call fails. `text` points
// into the reply, so it is copied before the reply is released.
std::string PrivateSystemBus::ownerOf(const std::string& name)
{
    sd_bus_message* reply = nullptr;
    std::string owner;
    const char* text = nullptr;
    if (sd_bus_call_method(client(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", nullptr, &reply, "s", name.c_str()) >= 0 &&
        sd_bus_message_read(reply, "s", &text) >= 0)
        owner = text;
    sd_bus_message_unref(reply);
    return owner;
}

std::vector<std::string> PrivateSystemBus::connections()
{
    sd_bus_message* reply = nullptr;
    std::vector<std::string> unique;
    char** names = nullptr;
    if (sd_bus_call_method(client(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", nullptr, &reply, "") >= 0 &&
        sd_bus_message_read_strv(reply, &names) >= 0 && names) {
        for (char** each = names; *each; ++each) {
            // ListNames mixes well-known names with unique ones; only the unique ones, such as
            // ":1.5", begin with a colon. The strings and the array are the caller's to free.
            if (**each == ':')
                unique.emplace_back(*each);
            std::free(*each);
        }
        std::free(names);
    }
    sd_bus_message_unref(reply);
    return unique;
}

unsigned PrivateSystemBus::matchRulesOf(const std::string& connection)
{
    sd_bus_message* reply = nullptr;
    unsigned rules = 0;
    if (sd_bus_call_method(client(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.Debug.Stats", "GetConnectionStats", nullptr, &reply, "s",
                           connection.c_str()) >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "{sv}") >= 0) {
        // Walks a dictionary of string keys and variant values; zero at its end or a negative
        // error stops the loop. Each value has to be read or skipped, because an entry cannot be
        // left with unread content. An entry "MatchRules" holding 3 gives 3, and a failed call
        // gives 0.
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(reply, "s", &key);
            if (key && std::string(key) == "MatchRules")
                sd_bus_message_read(reply, "v", "u", &rules);
            else
                sd_bus_message_skip(reply, "v");
            sd_bus_message_exit_container(reply);
        }
    }
    sd_bus_message_unref(reply);
    return rules;
}

std::string PrivateSystemBus::startLogind()
{
    // Debian's python, which has dbusmock; another python3 may come first on PATH.
    logind_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"});
    std::string owner;
    // The last poll leaves the name it found in `owner`, so no second query is needed.
    if (!waitUntil([&] { return !(owner = ownerOf("org.freedesktop.login1")).empty(); }))
        throw std::runtime_error("the mock logind did not come up");
    return owner;
}

void PrivateSystemBus::stopLogind()
{
    logind_.reset();
    // The bus drops the name only after it notices the closed connection. A timeout here is not
    // reported.
    waitUntil([&] { return ownerOf("org.freedesktop.login1").empty(); });
}

void PrivateSystemBus::stopBus()
{
    sd_bus_flush_close_unref(client_);
    // The destructor releases client_ again, which is harmless on null but not on a stale pointer.
    client_ = nullptr;
    logind_.reset();
    daemon_.reset();
}

void PrivateSystemBus::emitPrepareForSleep(bool sleeping)
{
    // The signature "sssav" takes the interface, signal name and argument signature, then an array
    // of variants: a count of 1, the type "b" and the value. sd-bus reads a "b" argument as an
    // int, hence the cast.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = sd_bus_call_method(client(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                          "org.freedesktop.DBus.Mock", "EmitSignal", &error, nullptr, "sssav",
                                          "org.freedesktop.login1.Manager", "PrepareForSleep", "b", 1, "b",
                                          static_cast<int>(sleeping));
    // Freed before check, which may throw.
    sd_bus_error_free(&error);
    check(result, "EmitSignal");
}

void PrivateSystemBus::spoofPrepareForSleep(const std::string& destination, bool sleeping)
{
    sd_bus_message* signal = nullptr;
    check(sd_bus_message_new_signal(client(), &signal, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                    "PrepareForSleep"),
          "making the signal");
    // A destination makes this a unicast signal. The bus stamps it with the test connection's
    // unique name as sender, so it differs from logind's signal in that field.
    sd_bus_message_set_destination(signal, destination.c_str());
    sd_bus_message_append(signal, "b", static_cast<int>(sleeping));
    const int sent = sd_bus_send(client(), signal, nullptr);
    sd_bus_message_unref(signal);
    check(sent, "sending the signal");
    // Sending may only queue the message; the flush writes it out before returning.
    sd_bus_flush(client());
}

}  // namespace testsupport
