// The changes to the login items: an entry removed, an entry written. Kept apart from the reading,
// so that a program that never changes its login items (the agent) can link without them.
#include "autostart/XdgAutostartLoginItems.h"

#include "autostart/DesktopEntry.h"
#include "autostart/DesktopExec.h"
#include "loop/PosixFiles.h"
#include "session/BundleLayout.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace platform::host {

namespace {

constexpr OSStatus kIOError = -36;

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

OSStatus XdgAutostartLoginItems::remove(std::string_view entry)
{
    const auto where = folder();
    if (!where || !isEntryName(entry))
        return paramErr;
    // unlink takes the name away; a symlink's target is left alone.
    if (::unlink((*where + "/").append(entry).c_str()) == 0)
        return noErr;
    return errno == ENOENT ? fnfErr : kIOError;
}

std::optional<std::string> XdgAutostartLoginItems::insertLast(const std::string& path)
{
    const auto where = folder();
    // systemd reads a backslash in the program as a C escape, GLib as itself: no entry starts it
    // for both.
    if (!where || path.empty() || path.front() != '/' || !isWritableValue(path) ||
        path.find_first_of("%\\") != std::string::npos)
        return std::nullopt;
    const BundleLayout bundle = BundleLayout::of(path);
    // A bundle that is a login item already keeps its one entry, as the session's list would: a
    // second one would outlive the next removal and keep the setting it was meant to end.
    if (const auto present = entries())
        for (const std::string& entry : *present)
            if (const auto found = resolve(entry); found.status == noErr && found.path == bundle.executable)
                return entry;
    if (!makeFolders(*where))
        return std::nullopt;

    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Version=1.0\n"
                                "Name=" + escapeStringValue(bundle.name) + "\n"
                                "Exec=" + escapeStringValue(quoteExecArgument(bundle.executable)) + "\n"
                                "TryExec=" + escapeStringValue(bundle.executable) + "\n"
                                "NoDisplay=true\n";

    // Written beside its final name under a name that is no entry, then moved there in one step,
    // so a reader sees either no entry or the whole of it.
    const std::string stem = entryStem(bundle.name);
    std::string scratch = *where + "/." + stem + ".XXXXXX";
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
        name.append(".desktop");
        if (renameWithoutReplacing(scratch, *where + "/" + name))
            return name;
        if (errno != EEXIST)
            break;
    }
    ::unlink(scratch.c_str());
    return std::nullopt;
}

}  // namespace platform::host
