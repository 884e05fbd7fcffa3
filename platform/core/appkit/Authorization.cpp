/*
 * Runs a tool with administrator rights in four steps that share one AuthorizationRef: create a
 * session, ask for rights, execute, free. The grant is remembered in the reference, so execution
 * is refused until a request for at least one right has succeeded on that same reference. The
 * privileges backend does the real work, while each step that gets past its argument checks is
 * recorded with its flags. A tool's output comes back as an ordinary FILE whose read and close
 * callbacks lead to the backend's run.
 */
#include <Security/Authorization.h>
#include <platform/Runtime.h>

#include <cstring>
#include <string>
#include <vector>

using platform::runtime;

// Made by AuthorizationCreate and deleted by AuthorizationFree. Once set, granted stays set until
// then, even if a later request for rights fails.
struct AuthorizationOpaqueRef {
    std::string handle;
    bool granted = false;
};

namespace {

// A tool's output may be awaited this long at most, so a stuck tool cannot hang its reader.
constexpr auto kToolOutputLimit = std::chrono::seconds(60);

// Belongs to the stream it serves, and goes when that stream is closed.
struct ToolPipe {
    std::unique_ptr<platform::backend::PrivilegedToolRun> run;
    std::chrono::steady_clock::time_point deadline;
};

// The deadline is a fixed moment, not a wait per read: a tool silent for 50 of its 60 seconds
// leaves 10 for all the rest. The result goes to stdio unchanged, where 0 means end of file and a
// negative number an error.
ssize_t readTool(void* cookie, char* buffer, size_t size)
{
    auto* pipe = static_cast<ToolPipe*>(cookie);
    return static_cast<ssize_t>(pipe->run->read(buffer, size, pipe->deadline));
}

// Called by fclose; deleting the pipe destroys the run with it.
int closeTool(void* cookie)
{
    delete static_cast<ToolPipe*>(cookie);
    return 0;
}

std::string flagsText(AuthorizationFlags flags)
{
    return "flags " + std::to_string(flags);
}

}  // namespace

OSStatus AuthorizationCreate(const AuthorizationRights*, const AuthorizationEnvironment*, AuthorizationFlags flags,
                             AuthorizationRef* authorization)
{
    if (!authorization)
        return errAuthorizationInvalidRef;
    *authorization = nullptr;
    // The reference is made only after the session exists, so a failure leaves the caller's
    // pointer null and nothing in the ledger to release.
    const OSStatus status = runtime().backends().privileges.createSession();
    runtime().record("AuthorizationCreate", flagsText(flags), std::to_string(status));
    if (status != errAuthorizationSuccess)
        return status;
    *authorization = new AuthorizationOpaqueRef{runtime().ledger().obtained("AuthorizationRef")};
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment*, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights)
{
    if (authorizedRights)
        *authorizedRights = nullptr;
    if (!authorization)
        return errAuthorizationInvalidRef;
    OSStatus status = errAuthorizationSuccess;
    std::string names;
    // Stops at the first right that is refused, and that status is the answer for the whole
    // request. Null rights ask for nothing and succeed.
    for (UInt32 i = 0; rights && i < rights->count && status == errAuthorizationSuccess; ++i) {
        // A null name becomes empty text, since appending a null pointer to a string is undefined.
        const char* name = rights->items[i].name ? rights->items[i].name : "";
        names += name;
        status = runtime().backends().privileges.requestRight(name, flags & kAuthorizationFlagInteractionAllowed);
    }
    runtime().record("AuthorizationCopyRights", flagsText(flags), names + " -> " + std::to_string(status));
    // A request for no rights succeeds too, but must not open the way to execution.
    if (status == errAuthorizationSuccess && rights && rights->count > 0)
        authorization->granted = true;
    return status;
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe)
{
    if (communicationsPipe)
        *communicationsPipe = nullptr;
    if (!authorization || !pathToTool)
        return errAuthorizationInvalidRef;
    std::vector<std::string> argumentList;
    // The list ends at its first null entry; a null list means no arguments.
    for (char* const* each = arguments; each && *each; ++each)
        argumentList.emplace_back(*each);
    std::string described = pathToTool;
    for (const std::string& argument : argumentList)
        described += " " + argument;
    // Nothing runs with administrator rights unless they were granted first.
    if (!authorization->granted) {
        runtime().record("AuthorizationExecuteWithPrivileges", flagsText(options), described + " -> denied");
        return errAuthorizationDenied;
    }
    std::unique_ptr<platform::backend::PrivilegedToolRun> run;
    const OSStatus status = runtime().backends().privileges.execute(pathToTool, argumentList, run);
    runtime().record("AuthorizationExecuteWithPrivileges", flagsText(options),
                     described + (communicationsPipe ? " with pipe" : "") + " -> " + std::to_string(status));
    if (status != errAuthorizationSuccess)
        return status;
    if (communicationsPipe && run) {
        // The stream takes over the run here, and its 60 seconds start now. Without a pipe the run
        // is destroyed when this function returns.
        auto* pipe = new ToolPipe{std::move(run), std::chrono::steady_clock::now() + kToolOutputLimit};
        *communicationsPipe = fopencookie(pipe, "r", {readTool, nullptr, nullptr, closeTool});
        // With no stream there is no fclose to reach closeTool, so the pipe is freed here.
        if (!*communicationsPipe)
            delete pipe;
    }
    return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags)
{
    if (!authorization)
        return errAuthorizationInvalidRef;
    runtime().record("AuthorizationFree", flagsText(flags));
    runtime().backends().privileges.endSession(flags & kAuthorizationFlagDestroyRights);
    // The ledger needs the handle, so the reference is deleted only after this.
    runtime().ledger().released(authorization->handle);
    delete authorization;
    return errAuthorizationSuccess;
}
