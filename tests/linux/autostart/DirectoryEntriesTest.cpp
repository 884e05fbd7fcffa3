// A folder's entries as the kernel hands them over, also when a read of them is interrupted or
// fails: the kernel itself is made to answer chosen getdents64 calls with an error (a seccomp
// filter that hands them to the test), as a network or FUSE folder can, which no local file system
// here does on its own.
#include "support/TemporaryHome.h"

#include "autostart/AutostartFolderNames.h"
#include "autostart/DirectoryEntries.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The error the kernel gives the numbered getdents64 call (from 1), 0 for the call to run.
using Answers = std::function<int(int call)>;

struct Outcome {
    bool available = true;  // false where no seccomp listener can be had here
    int calls = 0;
};

// Runs `work` on a thread of its own whose getdents64 calls are answered by `answers`.
Outcome withGetdentsAnswered(const Answers& answers, const std::function<void()>& work)
{
    const int finished = ::eventfd(0, EFD_CLOEXEC);
    if (finished < 0)
        return {false, 0};
    std::atomic<int> listener = -1;
    const int ready = ::eventfd(0, EFD_CLOEXEC);
    std::thread worker([&] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getdents64, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // Both bind this thread alone, which ends with the work.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
            listener = static_cast<int>(
                ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        ::eventfd_write(ready, 1);
        if (listener.load() >= 0)
            work();
        ::eventfd_write(finished, 1);
    });
    eventfd_t value = 0;
    ::eventfd_read(ready, &value);
    const int notices = listener.load();
    Outcome outcome{notices >= 0, 0};
    while (notices >= 0) {
        pollfd watched[] = {{notices, POLLIN, 0}, {finished, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno == EINTR)
            continue;
        if (watched[0].revents & POLLIN) {
            seccomp_notif request{};
            if (::ioctl(notices, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
                continue;
            seccomp_notif_resp response{};
            response.id = request.id;
            const int error = answers(++outcome.calls);
            if (error != 0)
                response.error = -error;
            else
                response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::ioctl(notices, SECCOMP_IOCTL_NOTIF_SEND, &response);
        } else if (watched[1].revents & POLLIN) {
            break;
        }
    }
    worker.join();
    if (notices >= 0)
        ::close(notices);
    ::close(ready);
    ::close(finished);
    return outcome;
}

// Enough names for several reads of the helper's buffer.
constexpr int kEntries = 3000;

std::string entryName(int number)
{
    return "entry-" + std::to_string(number) + ".desktop";
}

class DirectoryEntries : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = home_.root() / "folder";
        fs::create_directories(folder_);
        for (int i = 0; i < kEntries; ++i)
            testsupport::writeFile(folder_ / entryName(i), "");
        testsupport::writeFile(folder_ / "notes.txt", "");
    }

    int openFolder() const { return ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

    std::multiset<std::string> expected() const
    {
        std::multiset<std::string> names{".", "..", "notes.txt"};
        for (int i = 0; i < kEntries; ++i)
            names.insert(entryName(i));
        return names;
    }

    testsupport::TemporaryHome home_;
    fs::path folder_;
};

struct Walk {
    Outcome outcome;
    std::optional<bool> whole;
    std::multiset<std::string> names;
};

struct AnswerRow {
    const char* what;
    Answers answers;
    bool whole;  // whether the walk is to say it read the folder to its end
};

TEST_F(DirectoryEntries, EveryEntryOnceThroughInterruptionsAndNoneClaimedWholeAfterAnError)
{
    const auto walk = [this](const Answers& answers) {
        Walk done;
        const int fd = openFolder();
        if (fd < 0)
            return done;
        done.outcome = withGetdentsAnswered(answers, [&] {
            done.whole = platform::host::forEachDirectoryEntry(fd, [&](std::string_view name) { done.names.emplace(name); });
        });
        ::close(fd);
        return done;
    };
    const Walk clean = walk([](int) { return 0; });
    if (!clean.outcome.available)
        GTEST_SKIP() << "no seccomp listener can be had here to answer getdents64";
    ASSERT_EQ(clean.whole, true);
    EXPECT_EQ(clean.names, expected());
    // The buffer holds some 800 of these names: several reads, and the last one finds the end.
    const int reads = clean.outcome.calls;
    ASSERT_GE(reads, 4);
    const AnswerRow rows[] = {
        {"the first read interrupted", [](int call) { return call == 1 ? EINTR : 0; }, true},
        {"each read after the first interrupted once, the one that finds the end too",
         [](int call) { return call % 2 == 0 ? EINTR : 0; }, true},
        {"the first read fails", [](int call) { return call == 1 ? EIO : 0; }, false},
        {"a read after some names fails", [](int call) { return call == 2 ? EIO : 0; }, false},
        {"the read that would find the end fails", [reads](int call) { return call == reads ? EIO : 0; }, false},
        {"interrupted, then failing", [](int call) { return call == 2 ? EINTR : call == 3 ? EACCES : 0; }, false},
    };
    for (const AnswerRow& row : rows) {
        SCOPED_TRACE(row.what);
        const Walk done = walk(row.answers);
        ASSERT_TRUE(done.whole.has_value());
        EXPECT_EQ(*done.whole, row.whole);
        if (row.whole) {
            EXPECT_EQ(done.names, expected());
        }
    }
}

TEST_F(DirectoryEntries, TheAutostartFolderIsReadThroughAnInterruptionAndNotAtAllAfterAnError)
{
    for (const int error : {EINTR, EIO}) {
        SCOPED_TRACE(error == EINTR ? "interrupted" : "failed");
        const int fd = openFolder();
        ASSERT_GE(fd, 0);
        std::optional<platform::host::AutostartFolderNames> read;
        const Outcome outcome = withGetdentsAnswered([error](int call) { return call == 2 ? error : 0; },
                                                     [&] { read = platform::host::readAutostartFolderNames(fd); });
        ::close(fd);
        if (!outcome.available)
            GTEST_SKIP() << "no seccomp listener can be had here to answer getdents64";
        if (error == EIO) {
            EXPECT_FALSE(read.has_value());
            continue;
        }
        ASSERT_TRUE(read.has_value());
        std::vector<std::string> wanted;
        for (int i = 0; i < kEntries; ++i)
            wanted.push_back(entryName(i));
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(std::vector<std::string>(read->names.begin(), read->names.end()), wanted);
    }
}

}  // namespace
