/*
 * Pins down how login items are searched, added and removed, using a simulated list that can be
 * told to fail. Query and removal share one matching rule: the first entry that resolves to a path
 * beginning with the target decides. Adding does not look at the list at all, so duplicates are
 * possible. The utility asks about the installed agent's path, while the agent asks about the
 * bundle it is running from. The tests also check that no handle stays open, including when an
 * operation fails.
 */
#include "LoginItemRegistry.h"

#include "InstallPaths.h"
#include "support/CallNames.h"

#include <Foundation/Foundation.h>
#include <gtest/gtest.h>
#include <sim/World.h>

namespace {

using platform::sim::SimLoginItems;
using platform::sim::World;
using Resolves = SimLoginItems::Resolves;

// The rows build on this path while the calls use QLX_MV26_STARTUPAPP, so the two macros have to
// name the same bundle.
const std::string kAgent = STARTUPAPP;

struct Entry {
    std::string path;
    Resolves resolves = Resolves::Yes;
};

// The list to start with, whether the agent should be found in it, and the paths left once a
// removal has run.
struct MatchRow {
    const char* situation;
    std::vector<Entry> entries;
    bool found;
    std::vector<std::string> afterRemoval;
};

// The comparison is a plain, case-sensitive prefix test with no regard for path components. So the
// bundle path followed by -old matches, tolvane.app in lower case does not, and neither does the
// parent folder, being shorter than the target. Entries that fail to resolve or have no path are
// passed over and the search continues behind them.
TEST(LoginItemRegistry, FirstResolvingEntryWhosePathBeginsWithTheTargetDecides)
{
    const std::vector<MatchRow> rows{
        {"empty list", {}, false, {}},
        {"exact entry", {{kAgent}}, true, {}},
        {"path inside the bundle", {{kAgent + "/Contents/MacOS/Tolvane"}}, true, {}},
        {"sibling whose name starts with the bundle's", {{kAgent + "-old"}}, true, {}},
        {"other letter case", {{"/Applications/VELQOR QLX-MV26 Utility/tolvane.app"}}, false,
         {"/Applications/VELQOR QLX-MV26 Utility/tolvane.app"}},
        {"shorter than the target", {{"/Applications/VELQOR QLX-MV26 Utility"}}, false,
         {"/Applications/VELQOR QLX-MV26 Utility"}},
        {"unresolvable agent entry", {{kAgent, Resolves::Fails}}, false, {kAgent}},
        {"resolves without a path", {{kAgent, Resolves::WithoutPath}}, false, {kAgent}},
        {"unresolvable entries before the match", {{"/x", Resolves::Fails}, {kAgent, Resolves::Fails}, {kAgent}}, true,
         {"/x", kAgent}},
        {"two matching entries", {{"/Applications/Other.app"}, {kAgent}, {kAgent + "/"}}, true,
         {"/Applications/Other.app", kAgent + "/"}},
    };
    for (const MatchRow& row : rows) {
        World world;
        for (const Entry& entry : row.entries)
            world.loginItems().add(entry.path, entry.resolves);

        EXPECT_EQ(hasLoginItem(CFSTR(QLX_MV26_STARTUPAPP)), row.found) << row.situation;
        EXPECT_EQ(utility::isEnableLoginItem(), row.found) << row.situation;
        // Removal also runs where nothing was found, to show that it then leaves the list alone.
        // In the last row it takes the exact entry and leaves the one with the trailing slash,
        // although that matches too.
        removeLoginItem(CFSTR(QLX_MV26_STARTUPAPP));
        EXPECT_EQ(world.loginItems().paths(), row.afterRemoval) << row.situation;
        EXPECT_TRUE(world.outstandingHandles().empty()) << row.situation;
    }
}

// After a removal the agent may therefore still count as registered; a caller that wants every
// entry gone cannot rely on a single call.
TEST(LoginItemRegistry, RemovalTakesOnlyTheFirstMatchSoTheQueryStillAnswersYes)
{
    World world;
    world.loginItems().add(kAgent);
    world.loginItems().add(kAgent);
    removeLoginItem(CFSTR(QLX_MV26_STARTUPAPP));
    EXPECT_EQ(testsupport::countCalls(world.log(), "LSSharedFileListItemRemove"), 1);
    EXPECT_TRUE(utility::isEnableLoginItem());
}

TEST(LoginItemRegistry, RegistrationAppendsExactlyOneEntryWithoutLookingFirst)
{
    // The last starting list already holds the agent, so it must end up with the same path twice.
    for (const std::vector<std::string>& before :
         {std::vector<std::string>{}, {"/Applications/Other.app"}, {kAgent}}) {
        World world;
        for (const std::string& path : before)
            world.loginItems().add(path);
        addLoginItem(CFSTR(QLX_MV26_STARTUPAPP));

        std::vector<std::string> expected = before;
        expected.push_back(kAgent);
        EXPECT_EQ(world.loginItems().paths(), expected);
        // Reading the entries takes a snapshot, so a count of zero proves that the list was not
        // searched before the insert.
        EXPECT_EQ(testsupport::countCalls(world.log(), "LSSharedFileListCopySnapshot"), 0);
        EXPECT_TRUE(world.outstandingHandles().empty());
    }
}

TEST(LoginItemRegistry, AnUnusableListIsANoAndEveryOperationStillReturnsCleanly)
{
    struct Row {
        const char* fault;
        void (*arrange)(SimLoginItems&);
        bool answer;
        std::vector<std::string> after;
    };
    // Without a list nothing can change. Without a snapshot the query answers no and the removal
    // finds nothing, but the insert still works, which leaves two entries. When only inserts and
    // removals fail, the query can still read the list and answers yes.
    const std::vector<Row> rows{
        {"no list", [](SimLoginItems& items) { items.setAvailable(false); }, false, {kAgent}},
        {"no snapshot", [](SimLoginItems& items) { items.failSnapshots(true); }, false, {kAgent, kAgent}},
        {"insert and removal fail",
         [](SimLoginItems& items) {
             items.failInserts(true);
             items.failRemovals(-1);
         },
         true, {kAgent}},
    };
    for (const Row& row : rows) {
        World world;
        world.loginItems().add(kAgent, Resolves::Yes);
        row.arrange(world.loginItems());

        EXPECT_EQ(utility::isEnableLoginItem(), row.answer) << row.fault;
        removeLoginItem(CFSTR(QLX_MV26_STARTUPAPP));
        addLoginItem(CFSTR(QLX_MV26_STARTUPAPP));
        EXPECT_EQ(world.loginItems().paths(), row.after) << row.fault;
        EXPECT_TRUE(world.outstandingHandles().empty()) << row.fault;
    }
}

TEST(LoginItemRegistry, TheAgentAsksAboutItsOwnBundle)
{
    struct Row {
        const char* situation;
        std::string runsFrom;
        std::string entry;
        bool registered;
    };
    // An unknown own path is the delicate case: every string begins with the empty string, so a
    // bare prefix test would match any entry. The last two rows require a no instead, even for the
    // root.
    const std::vector<Row> rows{
        {"installed, entry for it", kAgent, kAgent, true},
        {"run from elsewhere, entry for the install folder", "/home/owner/Downloads/Tolvane.app", kAgent, false},
        {"run from elsewhere, entry for that copy", "/home/owner/Downloads/Tolvane.app",
         "/home/owner/Downloads/Tolvane.app", true},
        {"own path unknown, entry for the install folder", "", kAgent, false},
        {"own path unknown, entry for the root", "", "/", false},
    };
    for (const Row& row : rows) {
        World world;
        world.process().setMainBundlePath(row.runsFrom);
        world.loginItems().add(row.entry);
        EXPECT_EQ(agent::isEnableLoginItem(), row.registered) << row.situation;
        // The agent never removes anything, but the same walk must not take a stranger's entry.
        removeLoginItem(NSBundle::mainBundle()->bundlePath());
        // The list starts with one entry, so 0 means it was taken and 1 that it was left; removal
        // has to agree with the query.
        EXPECT_EQ(world.loginItems().paths().size(), row.registered ? 0U : 1U) << row.situation;
    }
}

// The answer must not be cached between calls, as the list can change while the program runs.
TEST(LoginItemRegistry, EachQuerySeesTheListAsItIsThen)
{
    World world;
    EXPECT_FALSE(utility::isEnableLoginItem());
    world.loginItems().add(kAgent);
    EXPECT_TRUE(utility::isEnableLoginItem());
}

}  // namespace
