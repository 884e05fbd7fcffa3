// Programs found as execvp finds them, for the Exec and TryExec keys of desktop entries: an absolute
// path as it is, a bare name in the folders of the search path, in order; only an executable
// regular file counts.
#pragma once

#include "autostart/DesktopEntryAtLogin.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <optional>
#include <string>
#include <string_view>
#include <cstdint>
#include <vector>

namespace platform::host {

// Names in one buffer, hashed, each with a number: a folder of programs holds thousands, and a node
// and a string for each cost more than the few lookups they answer. A name holds no NUL (no entry
// file with one is read at all).
class ProgramNames {
public:
    // A name's hash, worked out once for a name asked of several tables.
    static std::uint32_t hashOf(std::string_view name);
    void add(std::string_view name, std::uint32_t number = 0) { add(name, number, hashOf(name)); }
    void add(std::string_view name, std::uint32_t number, std::uint32_t hash);
    bool contains(std::string_view name, std::uint32_t hash) const { return numberOf(name, hash) != nullptr; }
    const std::uint32_t* numberOf(std::string_view name, std::uint32_t hash) const;
    // Gives back what growing left spare, for names that are kept.
    void fit();
    std::size_t bytes() const { return text_.capacity() + slots_.capacity() * sizeof(Slot); }

private:
    struct Slot {
        std::uint32_t offset = 0;  // + 1 into text_, 0 for none
        std::uint32_t hash = 0;    // of the name there, so that growing hashes nothing again
        std::uint32_t number = 0;
    };
    bool holds(const Slot& slot, std::uint32_t hash, std::string_view name) const;
    void rehash(std::size_t size);
    std::string text_;          // every name, each ended by a NUL
    std::vector<Slot> slots_;   // a power of two
    std::size_t count_ = 0;
};

// The names each folder of the search path held when it was last listed, kept from one query to
// the next by whoever asks again and again (the login-item store): listing /usr/bin is the dearest
// part of a query. A listing is used again only while the folder's own fstat says it has not
// changed since; its names are still each checked for an executable file at every lookup. Only a
// query that looks up enough names to list the folders keeps them. One search path at a time uses
// it.
class ExecFolderListings {
public:
    // Folders read, in this object's life: whether a listing was used again, for the tests.
    unsigned readings() const { return readings_; }
    std::size_t folders() const { return listings_.size(); }
    std::size_t bytes() const;
    void forget();

private:
    friend class ExecSearchPath;
    struct Listing {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        timespec modified{}, changed{};
        // Whether the folder's last change was safely older than the listing, when it was made.
        bool settled = false;
        ProgramNames names;
    };
    std::string value_;  // the search path they were listed for
    std::vector<Listing> listings_;
    unsigned readings_ = 0;
};

class ExecSearchPath final : public ProgramFinder {
public:
    // `value` as PATH holds it; currentValue() is PATH now, or the usual folders when it is unset.
    // The folders' listings are kept in `kept` when given, else for this object's life.
    explicit ExecSearchPath(std::string value, ExecFolderListings* kept = nullptr);
    ~ExecSearchPath() override;
    ExecSearchPath(const ExecSearchPath&) = delete;
    ExecSearchPath& operator=(const ExecSearchPath&) = delete;

    static std::string currentValue();
    // What a PATH value stands for: the value, or the usual folders when it is unset or empty.
    static std::string_view valueFor(const char* path);
    const std::string& value() const { return value_; }

    std::optional<std::string> find(std::string_view program) override;

private:
    struct Folder {
        std::string path;
        int fd = -1;                         // open once it is listed
        const ProgramNames* names = nullptr;  // its listing; none: asked directly
        bool repeats = false;                // the same folder as one listed before it
    };
    // Where a program was found: in folders_[number], or one of these.
    static constexpr std::uint32_t kNowhere = UINT32_MAX;
    static constexpr std::uint32_t kAsWritten = UINT32_MAX - 1;  // an absolute path
    // PATH's folders, once a bare name is first looked up: most queries over a small folder look
    // up none, and splitting costs a string for each folder.
    void splitFolders();
    void listFolders();
    static bool stillDescribes(const ExecFolderListings::Listing& listing, const struct stat& info);
    static bool readListing(int fd, const struct stat& info, ExecFolderListings::Listing& listing);
    std::uint32_t lookUp(std::string_view program, std::uint32_t hash);

    std::string value_;
    ExecFolderListings own_;
    ExecFolderListings& kept_;
    // Where each program asked for was found, for this object's life: entries name the same few
    // programs (env, sh, flatpak) again and again, and asking costs no allocation.
    ProgramNames answered_;
    std::vector<Folder> folders_;
    unsigned bareLookups_ = 0;  // names looked up in the folders, each once
    bool split_ = false;
    bool listed_ = false;
};

}  // namespace platform::host
