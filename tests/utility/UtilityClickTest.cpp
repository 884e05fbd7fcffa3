// A click on the matrix: it changes the login item, opens the agent for column 0, writes every
// connected device, and leaves the matrix showing the cell that was clicked.
#include "UtilityScene.h"

#include <CoreServices/LaunchServices.h>

namespace {

using namespace utilitytest;

TEST(UtilityClick, ChangesTheLoginItemThenWritesWhatTheListNowSaysWithoutRedrawing)
{
    struct Row {
        const char* click;
        std::function<void(Scene&)> arrange;
        int connected;
        std::function<void(Scene&)> act;
        std::vector<std::string> loginItemsAfter;
        std::vector<std::string> opened;
        // The byte written and the cell shown are separate fields because they can differ: a click
        // on column 0 whose entry the list refuses leaves column 0 selected while the devices get
        // 1.
        UInt8 drc;              // what every connected device gets
        NSInteger columnAfter;  // the clicked cell stays
    };
    const std::string agent = STARTUPAPP;
    const std::string other = "/Applications/Other.app";
    const auto nothing = [](Scene&) {};
    const auto registered = [](Scene& s) { s.registerAgent(); };
    const auto column = [](int c) { return [c](Scene& s) { s.click(c); }; };

    // In each row drc follows from loginItemsAfter and not from the clicked column: 0 while an
    // entry for the agent is left in the list, 1 when there is none. A click on column 0 adds an
    // entry without looking for an existing one, so a registered agent ends up listed twice.
    const std::vector<Row> rows{
        {"column 0", nothing, 2, column(0), {agent}, {agent}, 0, 0},
        {"column 0 while already selected", registered, 1, column(0), {agent, agent}, {agent}, 0, 0},
        {"column 0 with the agent bundle missing",
         [](Scene& s) { s.world.workspace().removeTree(STARTUPAPP); },
         1, column(0), {agent}, {agent}, 0, 0},
        {"column 0 when the list takes no new entry",
         [](Scene& s) { s.world.loginItems().failInserts(true); },
         1, column(0), {}, {agent}, 1, 0},
        {"column 1", registered, 2, column(1), {}, {}, 1, 1},
        {"column 1 when the list keeps the entry",
         [](Scene& s) {
             s.registerAgent();
             // The entry survives the click on column 1, so the devices get 0 although the matrix
             // shows column 1.
             s.world.loginItems().failRemovals(paramErr);
         },
         1, column(1), {agent}, {}, 0, 1},
        {"column 1 with another login item first",
         [&](Scene& s) {
             s.world.loginItems().add(other);
             s.registerAgent();
         },
         1, column(1), {other}, {}, 1, 1},
        {"column 1 with two agent entries removes only the first",
         [](Scene& s) {
             s.registerAgent();
             // One click removes one entry. The second one still counts as registered, hence 0 for
             // the devices.
             s.registerAgent();
         },
         1, column(1), {agent}, {}, 0, 1},
        {"no cell selected",
         registered,
         1,
         [](Scene& s) {
             // With nothing selected the action takes the same path as column 1: the entry is
             // removed, nothing is opened and the devices get 1.
             s.matrix().clearSelection();
             s.click(-1);  // a click beside the cells: the action runs with nothing selected
         },
         {}, {}, 1, -1},
        {"column 0 with nothing connected", nothing, 0, column(0), {agent}, {agent}, 0, 0},
        {"column 1 with nothing connected", registered, 0, column(1), {}, {}, 1, 1},
    };
    for (const Row& row : rows) {
        Scene scene;
        scene.world.workspace().addFile(STARTUPAPP);
        // The agent already runs before the click. Column 0 has to open it again regardless, and
        // column 1 must not stop it, which the check on signals at the end confirms.
        const pid_t runningAgent = scene.world.workspace().launch(STARTUPAPP);
        row.arrange(scene);
        for (int i = 0; i < row.connected; ++i)
            scene.plug();
        scene.launch();
        // Launching has already written to the connected devices, so the mark separates those
        // writes from the ones the click causes.
        scene.mark();
        row.act(scene);

        EXPECT_EQ(scene.world.loginItems().paths(), row.loginItemsAfter) << row.click;
        EXPECT_EQ(scene.world.workspace().openedBundles(), row.opened) << row.click;
        // One inner list per plugged device, each holding exactly one byte: two devices and a drc
        // of 0 give {{0}, {0}}, and no device gives an empty list.
        EXPECT_EQ(scene.writesSinceMark(), Writes(scene.devices.size(), std::vector<UInt8>{row.drc})) << row.click;
        EXPECT_FALSE(scene.matrixToldSinceMark()) << row.click;
        EXPECT_EQ(scene.matrixState(), (MatrixState{true, row.columnAfter})) << row.click;
        EXPECT_TRUE(scene.world.process().signals().empty()) << row.click << ": agent " << runningAgent << " stopped";
    }
}

TEST(UtilityClick, EveryClickRunsEveryStepAgain)
{
    Scene scene;
    scene.world.workspace().addFile(STARTUPAPP);
    scene.plug();
    scene.launch();
    scene.mark();
    scene.click(0);
    scene.click(0);
    scene.click(1);
    scene.click(1);

    // The second click on column 0 opens the agent again although the cell was already selected;
    // the two clicks on column 1 add nothing.
    EXPECT_EQ(scene.world.workspace().openedBundles(), (std::vector<std::string>{STARTUPAPP, STARTUPAPP}));
    EXPECT_EQ(scene.writesSinceMark(), (Writes{{0, 0, 0, 1}}));
    // Two entries after two clicks on column 0, so the first click on column 1 still leaves one.
    EXPECT_TRUE(scene.world.loginItems().paths().empty());
}

}  // namespace
