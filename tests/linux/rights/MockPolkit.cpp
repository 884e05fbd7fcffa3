/*
 * Runs a private message bus and, on it, a python-dbusmock process that takes polkit's name, so
 * that authorization requests get scripted answers and can be read back. The constructor works in
 * a fixed order: start the bus, read its address from a pipe, start the mock with that address,
 * connect a client, and wait until the name has an owner. Later calls go through that client to
 * the mock's control interface. A failed step ends the constructor early without an exception.
 */
#include "MockPolkit.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>

extern char** environ;

namespace linuxtest {

namespace {

constexpr const char* kName = "org.freedesktop.PolicyKit1";
constexpr const char* kPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> extraEnvironment, int stdoutFd)
{
    std::vector<char*> args;
    for (std::string& each : argv)
        args.push_back(each.data());
    args.push_back(nullptr);
    // The extra variables come before the inherited ones, so a lookup that takes the first match
    // finds them.
    std::vector<std::string> envStrings(extraEnvironment);
    for (char** each = environ; *each; ++each)
        envStrings.emplace_back(*each);
    std::vector<char*> env;
    for (std::string& each : envStrings)
        env.push_back(each.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The pipe is close-on-exec, but the copy dup2 makes is not, so the child keeps its standard
    // output.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid)
{
    // A failed spawn gives 0, and kill with pid 0 would signal the caller's own process group.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

MockPolkit::MockPolkit(Kind kind)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    daemon_ = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {}, out[1]);
    // With the parent's writing end closed, read reports the end of the pipe if the daemon quits
    // without printing an address, instead of waiting forever.
    close(out[1]);
    char buffer[512] = {};
    std::size_t got = 0;
    // The address may come in pieces. Reading stops at a newline, at the end, on an error or after
    // 511 bytes; the last piece need not be counted, because the zeroed buffer keeps the text
    // terminated and is cut at the newline below.
    while (got < sizeof buffer - 1) {
        const ssize_t n = read(out[0], buffer + got, sizeof buffer - 1 - got);
        if (n <= 0 || std::memchr(buffer, '\n', got + static_cast<std::size_t>(n)))
            break;
        got += static_cast<std::size_t>(n);
    }
    close(out[0]);
    address_ = std::string(buffer, std::strcspn(buffer, "\n"));
    if (address_.empty())
        return;

    // Debian's python has dbusmock; a python on PATH may not.
    std::vector<std::string> mock = {"/usr/bin/python3", "-m", "dbusmock", "--system"};
    // The template brings its own polkit methods; otherwise the mock starts with a bare object
    // that has to be given them.
    if (kind == Kind::Template)
        mock.insert(mock.end(), {"--template", "polkitd"});
    else
        mock.insert(mock.end(), {kName, kPath, "org.freedesktop.PolicyKit1.Authority"});
    mock_ = spawn(mock, {"DBUS_SYSTEM_BUS_ADDRESS=" + address_}, -1);

    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address_.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
        return;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A running process is not yet a mock that answers, so the bus is asked every 50 ms, for up to
    // 20 s, whether the name has an owner. A failed call leaves owned at 0 and counts as not yet.
    while (!ready_ && std::chrono::steady_clock::now() < giveUp) {
        sd_bus_message* reply = nullptr;
        int owned = 0;
        if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", nullptr, &reply, "s", kName) >= 0)
            sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        ready_ = owned;
        if (!ready_)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The method can only be added once the mock is there to take the call. Its answer says not
    // authorized, no challenge, and carries the detail that marks a dismissed dialog.
    if (ready_ && kind == Kind::Dismissing)
        callMock("AddMethod", "sssss", "", "CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})",
                 "ret = (False, False, {'polkit.dismissed': 'true'})");
}

MockPolkit::~MockPolkit()
{
    // The client leaves first and the bus goes last, since the mock is connected to it.
    if (bus_)
        sd_bus_flush_close_unref(bus_);
    stop(mock_);
    stop(daemon_);
}

// The signature decides how the variable arguments are read, so their number and C types must
// match it. The call waits for the mock's reply, but neither an error nor the reply's content
// reaches the caller.
void MockPolkit::callMock(const char* method, const char* signature, ...)
{
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_, &call, kName, kPath, kMock, method) < 0)
        return;
    va_list arguments;
    va_start(arguments, signature);
    const int appended = sd_bus_message_appendv(call, signature, arguments);
    va_end(arguments);
    if (appended >= 0)
        sd_bus_call(bus_, call, 0, nullptr, nullptr);
    sd_bus_message_unref(call);
}

void MockPolkit::allow(const std::string& action)
{
    // sd-bus takes an array as its element count followed by the elements: here 1, then the one
    // action.
    callMock("SetAllowed", "as", 1, action.c_str());
}

std::vector<MockPolkit::Check> MockPolkit::checks()
{
    std::vector<Check> found;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_, kName, kPath, kMock, "GetMethodCalls", nullptr, &reply, "s", "CheckAuthorization") < 0)
        return found;
    // The reply is an array of calls, each a time and an array of the call's arguments wrapped in
    // variants.
    sd_bus_message_enter_container(reply, 'a', "(tav)");
    while (sd_bus_message_enter_container(reply, 'r', "tav") > 0) {
        std::uint64_t when = 0;
        sd_bus_message_read(reply, "t", &when);
        sd_bus_message_enter_container(reply, 'a', "v");
        Check check;
        // The arguments follow the signature (sa{sv})sa{ss}us: index 0 is the subject, 1 the
        // action, 2 the details, 3 the flags, 4 the last string. Only 1 and 3 are kept, and only
        // if their type fits.
        for (int index = 0;; ++index) {
            char type = 0;
            const char* contents = nullptr;
            if (sd_bus_message_peek_type(reply, &type, &contents) <= 0)
                break;
            sd_bus_message_enter_container(reply, 'v', contents);
            if (index == 1 && std::strcmp(contents, "s") == 0) {
                const char* action = nullptr;
                sd_bus_message_read(reply, "s", &action);
                check.action = action;
            } else if (index == 3 && std::strcmp(contents, "u") == 0) {
                sd_bus_message_read(reply, "u", &check.flags);
            } else {
                // sd-bus refuses to leave a container that still has unread content, so unwanted
                // arguments are skipped explicitly.
                sd_bus_message_skip(reply, contents);
            }
            sd_bus_message_exit_container(reply);
        }
        // The first exit leaves the argument array, the second the struct around it, which puts
        // the reader at the next call.
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
        found.push_back(check);
    }
    sd_bus_message_unref(reply);
    return found;
}

}  // namespace linuxtest
