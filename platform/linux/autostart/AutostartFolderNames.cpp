#include "autostart/AutostartFolderNames.h"

#include "autostart/DirectoryEntries.h"

#include <algorithm>
#include <bit>

namespace platform::host {

namespace {

// Eight bytes a step and inline, though the file is compiled for size: sorting a big folder's names
// makes this the commonest call of a listing, and a call into memcmp costs more than these short
// names' comparison itself.
[[gnu::always_inline]] inline bool isBefore(std::string_view a, std::string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= common; at += sizeof(std::uint64_t)) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + at, sizeof x);
        std::memcpy(&y, b.data() + at, sizeof y);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little)
                return __builtin_bswap64(x) < __builtin_bswap64(y);
            return x < y;
        }
    }
    for (; at < common; ++at)
        if (a[at] != b[at])
            return static_cast<unsigned char>(a[at]) < static_cast<unsigned char>(b[at]);
    return a.size() < b.size();
}

// The names sorted bytewise. Each is sorted by the eight bytes after the prefix they all share, as
// one number, and only names alike there are compared further: a folder's names often begin alike
// (a package's, a vendor's), and comparing them whole from the front costs a call and a loop each.
std::vector<std::string_view> sortedViews(const std::string& text,
                                          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans)
{
    std::vector<std::string_view> views;
    views.reserve(spans.size());
    for (const auto& [offset, length] : spans)
        views.emplace_back(text.data() + offset, length);
    if (views.size() < 2)
        return views;
    std::size_t shared = views.front().size();
    for (const std::string_view name : views) {
        const std::size_t most = std::min(shared, name.size());
        std::size_t at = 0;
        for (std::uint64_t x, y; at + sizeof x <= most; at += sizeof x) {
            std::memcpy(&x, name.data() + at, sizeof x);
            std::memcpy(&y, views.front().data() + at, sizeof y);
            if (x != y)
                break;
        }
        while (at < most && name[at] == views.front()[at])
            ++at;
        shared = at;
    }
    struct Keyed {
        std::uint64_t key;  // the eight bytes after the shared prefix, as a big-endian number
        std::string_view name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(views.size());
    for (const std::string_view name : views) {
        // Bytes past the end count as 0, before any byte a name can hold, as a shorter name sorts.
        std::uint64_t key = 0;
        std::memcpy(&key, name.data() + shared, std::min<std::size_t>(sizeof key, name.size() - shared));
        if constexpr (std::endian::native == std::endian::little)
            key = __builtin_bswap64(key);
        keyed.push_back({key, name});
    }
    // Names alike in those bytes hold no NUL, so they are both longer, or the same. The comparison is
    // inlined into the sort, which asks it n log n times.
    const std::size_t rest = shared + 8;
    std::sort(keyed.begin(), keyed.end(), [rest](const Keyed& a, const Keyed& b) __attribute__((always_inline)) {
        if (a.key != b.key)
            return a.key < b.key;
        return a.name.size() > rest && b.name.size() > rest ? isBefore(a.name.substr(rest), b.name.substr(rest))
                                                            : a.name.size() < b.name.size();
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        views[i] = keyed[i].name;
    return views;
}

}  // namespace

bool isBytewiseBefore(std::string_view a, std::string_view b)
{
    return isBefore(a, b);
}

std::optional<AutostartFolderNames> readAutostartFolderNames(int fd)
{
    // The names go into one buffer and are sorted as views, which cost a fraction of moving strings
    // about. Not make_shared, whose control block the agent, built without RTTI, cannot link.
    auto text = std::shared_ptr<std::string>(new std::string);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // offset and length in text
    const bool whole = forEachDirectoryEntry(fd, [&](std::string_view name) {
        // The kernel's names hold no '/'.
        if (hasEntrySuffix(name)) {
            spans.emplace_back(static_cast<std::uint32_t>(text->size()), static_cast<std::uint32_t>(name.size()));
            text->append(name).push_back('\0');
        }
    });
    if (!whole)
        return std::nullopt;
    auto names = sortedViews(*text, spans);
    return AutostartFolderNames{std::move(text), std::move(names)};
}

}  // namespace platform::host
