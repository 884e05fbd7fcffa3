// A windowless program for the session tests. Started from a bundle, it appends what it sees of
// itself to the file named by QLX_PROBE_REPORT: at start, what it inherited; once launched, its
// bundle; and, when its run has ended (SIGTERM, SIGINT), that it left through the ordinary way out.
#include <AppKit/AppKit.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

void report(const std::string& line)
{
    if (const char* path = std::getenv("QLX_PROBE_REPORT"))
        std::ofstream(path, std::ios::app) << "pid " << ::getpid() << " " << line << "\n" << std::flush;
}

// Descriptors 3 and up, and where 0 to 2 lead, before this program opened anything.
std::string inheritedDescriptors()
{
    std::ostringstream seen;
    std::error_code error;
    for (const auto& each : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = each.path().filename().string();
        std::error_code unreadable;
        const auto target = std::filesystem::read_symlink(each.path(), unreadable).string();
        // The listing's own descriptor is no inheritance.
        if (target.rfind("/proc/", 0) == 0 && target.find("/fd") != std::string::npos)
            continue;
        seen << name << "=" << target << ";";
    }
    return seen.str();
}

std::string blockedSignals()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", 7));
    return "?";
}

struct ProbeDelegate final : NSObject, NSApplicationDelegate {
    void applicationDidFinishLaunching(NSNotification*) override
    {
        CFStringRef bundle = NSBundle::mainBundle()->bundlePath();
        report(std::string("bundle ") + CFStringGetCStringPtr(bundle, kCFStringEncodingUTF8));
    }
};

}  // namespace

void NSApplicationLoadMainInterface(NSApplication* application)
{
    application->setDelegate(application->keep(std::make_unique<ProbeDelegate>()));
}

int main(int argc, char* argv[])
{
    report("started sid " + std::to_string(::getsid(0)) + " parent " + std::to_string(::getppid()) + " cwd " +
           std::filesystem::current_path().string());
    report("fds " + inheritedDescriptors());
    report("blocked " + blockedSignals());
    const int result = NSApplicationMain(argc, const_cast<const char**>(argv));
    report("terminated " + std::to_string(result));
    return result;
}
