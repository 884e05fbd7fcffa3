/*
 * Grants one execute right and starts one fixed helper. A session has to be opened first; without
 * one, both the request and the run are refused. For an ordinary user the request goes to polkit
 * over the system bus and the run goes through the elevator, while root skips both. Children that
 * outlive their run object are kept in a list, which is swept when a session opens or ends and
 * once more on destruction.
 */
#include "rights/PolkitPrivileges.h"
#include "rights/PrivilegedToolProcess.h"

#include <Security/Authorization.h>

#include <systemd/sd-bus.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform::host {

namespace {

constexpr OSStatus errAuthorizationInternal = -60008;
// A person may take a while over the dialog.
constexpr std::uint64_t kDialogTimeoutUsec = 10ULL * 60 * 1000 * 1000;
constexpr std::uint32_t kAllowUserInteraction = 1;

// polkit tells a process apart from a later one with the same pid by its start time.
std::uint64_t processStartTime()
{
    std::ifstream stat("/proc/self/stat");
    const std::string line{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    // The process name stands in parentheses and may itself hold spaces or brackets, so fields are
    // counted from the last closing one.
    const auto afterName = line.rfind(')');
    if (afterName == std::string::npos)
        return 0;
    // What remains begins with field 3: index 0 reads field 3 and index 19 reads field 22.
    std::istringstream fields(line.substr(afterName + 1));
    std::string field;
    // Field 22 of the whole line is the 20th after the name.
    for (int index = 0; index < 20 && fields >> field; ++index) {
    }
    try {
        return std::stoull(field);
    } catch (...) {
        return 0;
    }
}

}  // namespace

PolkitPrivileges::PolkitPrivileges(PrivilegedTool tool, uid_t effectiveUser)
    : tool_(std::move(tool)), effectiveUser_(effectiveUser)
{
}

PolkitPrivileges::~PolkitPrivileges()
{
    if (bus_)
        sd_bus_flush_close_unref(bus_);
    reapFinished();
}

OSStatus PolkitPrivileges::createSession()
{
    reapFinished();
    // Root needs no bus. An open connection is kept when a session ends, so a later session uses
    // it again.
    if (effectiveUser_ != 0 && !bus_ && sd_bus_open_system(&bus_) < 0) {
        bus_ = nullptr;
        return errAuthorizationInternal;
    }
    sessionOpen_ = true;
    return errAuthorizationSuccess;
}

OSStatus PolkitPrivileges::requestRight(const std::string& right, bool interactionAllowed)
{
    if (!sessionOpen_)
        return errAuthorizationInvalidRef;
    if (right != kAuthorizationRightExecute)
        return errAuthorizationDenied;
    if (effectiveUser_ == 0)
        return errAuthorizationSuccess;
    return checkAuthorization(interactionAllowed);
}

// Blocks until polkit answers or the time-out passes. Each step runs only if the one before
// succeeded, and the status starts as denied, so a failed call or an unreadable reply does not
// grant the right.
OSStatus PolkitPrivileges::checkAuthorization(bool interactionAllowed)
{
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The subject is this process, described by pid, start time and real uid.
    int result = sd_bus_message_new_method_call(bus_, &call, "org.freedesktop.PolicyKit1",
                                                "/org/freedesktop/PolicyKit1/Authority",
                                                "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
    if (result >= 0)
        result = sd_bus_message_append(call, "(sa{sv})sa{ss}us", "unix-process", 3, "pid", "u",
                                       static_cast<std::uint32_t>(getpid()), "start-time", "t", processStartTime(),
                                       "uid", "i", static_cast<std::int32_t>(getuid()), tool_.polkitAction.c_str(), 0,
                                       interactionAllowed ? kAllowUserInteraction : 0, "");
    if (result >= 0)
        result = sd_bus_call(bus_, call, kDialogTimeoutUsec, &error, &reply);

    OSStatus status = errAuthorizationDenied;
    int authorized = 0;
    int challenge = 0;
    // The reply is one structure: two booleans, then a map of details. The map is read only on
    // refusal, to tell a dismissed dialog from a plain no.
    if (result >= 0 && sd_bus_message_enter_container(reply, 'r', "bba{ss}") >= 0 &&
        sd_bus_message_read(reply, "bb", &authorized, &challenge) >= 0) {
        if (authorized) {
            status = errAuthorizationSuccess;
        } else if (sd_bus_message_enter_container(reply, 'a', "{ss}") >= 0) {
            const char* key = nullptr;
            const char* value = nullptr;
            while (sd_bus_message_read(reply, "{ss}", &key, &value) > 0)
                if (std::string(key) == "polkit.dismissed" && std::string(value) == "true")
                    status = errAuthorizationCanceled;
        }
    }
    // Reply and call may still be null here, which the unref functions accept.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return status;
}

OSStatus PolkitPrivileges::execute(const std::string& tool, const std::vector<std::string>& arguments,
                                   std::unique_ptr<backend::PrivilegedToolRun>& run)
{
    if (!sessionOpen_)
        return errAuthorizationInvalidRef;
    // Both must match exactly, the order of arguments included. They only select the run: argv is
    // built from tool_, so the caller's strings do not reach the command line.
    if (tool != tool_.path || arguments != tool_.arguments)
        return errAuthorizationDenied;
    // Root runs the same helper pkexec would: it, not the caller, knows how the folder may go.
    std::vector<std::string> argv{tool_.helper};
    if (effectiveUser_ != 0)
        argv.insert(argv.begin(), tool_.elevator);
    // The callback holds a pointer to this object, so a run has to be destroyed before it.
    const bool started = PrivilegedToolProcess::start(argv, [this](pid_t pid) { adoptUnfinished(pid); }, run);
    return started ? errAuthorizationSuccess : errAuthorizationToolExecuteFailure;
}

void PolkitPrivileges::endSession(bool)
{
    // polkit keeps the authorization for a few minutes whatever we do; the session only ends here.
    sessionOpen_ = false;
    reapFinished();
}

void PolkitPrivileges::adoptUnfinished(pid_t pid)
{
    unfinished_.push_back(pid);
}

// waitpid gives 0 while a child still runs, and only then is its pid kept. A reaped child and an
// error both leave the list, and WNOHANG keeps the sweep from blocking.
void PolkitPrivileges::reapFinished()
{
    std::erase_if(unfinished_, [](pid_t pid) {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) != 0;
    });
}

}  // namespace platform::host
