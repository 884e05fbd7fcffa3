#include <host/XdgAutostartLoginItems.h>

#include <host/BundleLayout.h>
#include <host/DesktopEntry.h>
#include <host/DesktopExec.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace platform::host {

namespace {

constexpr OSStatus kIOError = -36;
constexpr std::string_view kSuffix = ".desktop";

bool isEntryName(const std::string& name)
{
    return name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0 &&
           name.find('/') == std::string::npos;
}

std::optional<std::string> homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd record{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::string(found->pw_dir);
    return std::nullopt;
}

// Like execvp: a bare name is looked up on the search path, a name with a slash must be absolute.
std::optional<std::string> locateProgram(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program.front() == '/' ? std::optional<std::string>(program) : std::nullopt;
    const char* searchPath = std::getenv("PATH");
    std::string_view folders = searchPath && *searchPath ? searchPath : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view{} : folders.substr(colon + 1);
        if (folder.empty() || folder.front() != '/')
            continue;
        std::string candidate = std::string(folder) + "/" + program;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// A file name for the new entry, from the program's name, using only characters every session takes.
std::string entryStem(const std::string& name)
{
    std::string stem;
    for (const char c : name)
        stem += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
    if (stem.empty() || stem.front() == '.')
        stem.insert(0, "login-item");
    return stem;
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Moves `from` to `to` unless `to` exists; false with errno EEXIST when it does.
bool renameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE still refuse to link over an existing name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

// A value that fits on one line of an entry: valid UTF-8 and no control characters but line breaks
// and tabs, which have escapes.
bool isWritableValue(const std::string& text)
{
    if (!isValidUtf8(text))
        return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\n' && c != '\t' && c != '\r') || byte == 0x7F;
    });
}

}  // namespace

std::optional<std::filesystem::path> XdgAutostartLoginItems::folder()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::filesystem::path(config) / "autostart";
    if (const auto home = homeFolder())
        return std::filesystem::path(*home) / ".config" / "autostart";
    return std::nullopt;
}

bool XdgAutostartLoginItems::available()
{
    return folder().has_value();
}

std::optional<std::vector<std::string>> XdgAutostartLoginItems::entries()
{
    const auto where = folder();
    if (!where)
        return std::nullopt;
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(where->c_str()), ::closedir);
    if (!directory) {
        if (errno == ENOENT)
            return std::vector<std::string>{};
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* each = ::readdir(directory.get())) {
        std::string name = each->d_name;
        if (isEntryName(name))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

backend::LoginItemResolution XdgAutostartLoginItems::resolve(const std::string& entry)
{
    const auto where = folder();
    // A name that is not UTF-8 is no desktop file id any session would start.
    if (!where || !isEntryName(entry) || !isValidUtf8(entry))
        return {fnfErr, std::nullopt};
    const auto desktopEntry = readDesktopEntry((*where / entry).string());
    if (!desktopEntry)
        return {fnfErr, std::nullopt};
    const std::string* type = desktopEntry->find("Type");
    const std::string* hidden = desktopEntry->find("Hidden");
    const std::string* exec = desktopEntry->find("Exec");
    if (!type || *type != "Application" || (hidden && *hidden == "true") || !exec)
        return {fnfErr, std::nullopt};
    const auto arguments = splitExecLine(*exec);
    const auto program = arguments ? execProgram(*arguments) : std::nullopt;
    const auto file = program ? locateProgram(*program) : std::nullopt;
    struct stat info {};
    if (!file || ::stat(file->c_str(), &info) != 0)
        return {fnfErr, std::nullopt};
    return {noErr, *file};
}

OSStatus XdgAutostartLoginItems::remove(const std::string& entry)
{
    const auto where = folder();
    if (!where || !isEntryName(entry))
        return paramErr;
    // unlink takes the name away; a symlink's target is left alone.
    if (::unlink((*where / entry).c_str()) == 0)
        return noErr;
    return errno == ENOENT ? fnfErr : kIOError;
}

std::optional<std::string> XdgAutostartLoginItems::insertLast(const std::string& path)
{
    const auto where = folder();
    if (!where || path.empty() || path.front() != '/' || !isWritableValue(path) ||
        path.find('%') != std::string::npos)
        return std::nullopt;
    const BundleLayout bundle = BundleLayout::of(path);
    // A bundle that is a login item already keeps its one entry, as the session's list would: a
    // second one would outlive the next removal and keep the setting it was meant to end.
    if (const auto present = entries())
        for (const std::string& entry : *present)
            if (const auto found = resolve(entry); found.status == noErr && found.path == bundle.executable)
                return entry;
    std::error_code error;
    std::filesystem::create_directories(*where, error);
    if (error)
        return std::nullopt;

    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Version=1.5\n"
                                "Name=" + escapeStringValue(bundle.name) + "\n"
                                "Exec=" + escapeStringValue(quoteExecArgument(bundle.executable)) + "\n"
                                "TryExec=" + escapeStringValue(bundle.executable) + "\n"
                                "NoDisplay=true\n";

    // Written beside its final name under a name that is no entry, then moved there in one step,
    // so a reader sees either no entry or the whole of it.
    const std::string stem = entryStem(bundle.name);
    std::string scratch = (*where / ("." + stem + ".XXXXXX")).string();
    const int fd = ::mkostemp(scratch.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) {
        ::unlink(scratch.c_str());
        return std::nullopt;
    }
    // Never over someone else's entry: the next free name instead.
    for (int number = 1; number < 1000; ++number) {
        std::string name = stem;
        if (number > 1)
            name.append("-").append(std::to_string(number));
        name.append(kSuffix);
        if (renameWithoutReplacing(scratch, (*where / name).string()))
            return name;
        if (errno != EEXIST)
            break;
    }
    ::unlink(scratch.c_str());
    return std::nullopt;
}

}  // namespace platform::host
