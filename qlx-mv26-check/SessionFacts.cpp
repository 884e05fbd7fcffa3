/*
 * Reports on two things in the user's session: whether Tolvane is among the running bundles, and
 * whether logind can be heard on the system bus. The first is a single look at the list; the
 * second runs a private event loop until logind's owner is known, the bus connection is gone or
 * the limit has passed.
 */
#include "SessionFacts.h"

#include "InstallPaths.h"

#include "session/BundleLayout.h"
#include "session/LogindWakeWatch.h"
#include "loop/PollEventLoop.h"
#include "session/RunningBundles.h"

#include <string>

namespace check {

using namespace platform::host;

Finding agentRunning(bool loginItem)
{
    for (const auto& application : runningBundles()) {
        if (BundleLayout::of(application.path).name != "Tolvane")
            continue;
        std::string words = "Tolvane is running for this user (pid " + std::to_string(application.pid) + ", " +
                            application.path + ")";
        // A copy running from elsewhere still counts as running; the finding stays fine and just
        // names the difference.
        if (application.path != STARTUPAPP)
            words += ", though not the installed one in " + std::string(STARTUPAPP);
        return {true, words};
    }
    // Without a login item nothing is expected to run, so the absence is fine; with one, it is a
    // fault to report.
    if (!loginItem)
        return {true, "Tolvane is not running for this user; with \"DRC on\" it is not needed"};
    return {false, "Tolvane is not running for this user, so the setting is not applied on plug-in or after a "
                   "resume; it starts at the next login, or now with \"" +
                       std::string(STARTUPAPP) + "/Tolvane\""};
}

Finding resumeHeard(std::chrono::milliseconds limit)
{
    PollEventLoop loop;
    // The callback is empty because only the watch's state is asked for. Declared after `loop`,
    // the watch is destroyed before the loop it refers to.
    const LogindWakeWatch watch(loop, [] {});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The owner is learned while the loop handles events, and any event may end a wait early, so
    // both conditions and the time left are worked out anew on each pass.
    while (watch.connected() && watch.logindOwner().empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a millisecond left counts as none. A limit of
        // zero gives one look without waiting.
        if (left.count() <= 0)
            break;
        loop.waitForEvents(left);
    }
    if (!watch.connected())
        return {false, "not heard: the system bus cannot be reached, so after a resume the setting waits for the "
                       "next plug-in or login"};
    if (watch.logindOwner().empty())
        return {false, "not heard: logind (org.freedesktop.login1) is not on the system bus, so after a resume the "
                       "setting waits for the next plug-in or login"};
    return {true, "logind's resume signal can be heard (org.freedesktop.login1 is " + watch.logindOwner() +
                      " on the system bus)"};
}

}  // namespace check
