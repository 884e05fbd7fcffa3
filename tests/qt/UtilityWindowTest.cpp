// The utility's own window on Qt, in the simulated world: what its owner sees and clicks.
#include "QtDriving.h"

#include "DRCUtilityAppDelegate.h"
#include "InstallPaths.h"

#include <qt/QtUserInterface.h>
#include <sim/World.h>

#include <QButtonGroup>
#include <QLayout>

#include <gtest/gtest.h>

namespace {

using platform::sim::World;

constexpr std::uint16_t kVendor = 0x0D8C;
constexpr std::uint16_t kProduct = 0x0103;

// The running utility's window as Qt shows it.
struct UtilityOnScreen {
    explicit UtilityOnScreen(World& world) : world(world)
    {
        EXPECT_EQ(NSApplicationMain(0, nullptr), 0);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->findChild<QButtonGroup*>("matrixDRC"))
                window = widget;
        EXPECT_TRUE(window && QTest::qWaitForWindowExposed(window));
    }
    QRadioButton* cell(int column) const
    {
        return qobject_cast<QRadioButton*>(window->findChild<QButtonGroup*>("matrixDRC")->button(column));
    }
    // What the owner sees: which cells can be clicked and which one is chosen.
    struct Look {
        bool enabled;
        int checked;  // -1: none
        bool operator==(const Look&) const = default;
    };
    Look look() const
    {
        const int checked = cell(0)->isChecked() ? 0 : cell(1)->isChecked() ? 1 : -1;
        EXPECT_EQ(cell(0)->isEnabled(), cell(1)->isEnabled());
        return {cell(0)->isEnabled(), checked};
    }
    std::vector<UInt8> lastWrite() const
    {
        for (auto each = world.usb().requests().rbegin(); each != world.usb().requests().rend(); ++each)
            if (each->setup[0] == 0x21)
                return each->data;
        return {};
    }
    World& world;
    QWidget* window = nullptr;
};

std::ostream& operator<<(std::ostream& out, const UtilityOnScreen::Look& look)
{
    return out << (look.enabled ? "enabled" : "disabled") << ", cell " << look.checked;
}

}  // namespace

TEST(UtilityWindow, TheCellsFollowTheStoredSettingThroughPlugUnplugAndWake)
{
    platform::qt::QtUserInterface ui;
    World world(ui);
    world.loginItems().add(STARTUPAPP);
    UtilityOnScreen utility(world);
    EXPECT_EQ(utility.window->windowTitle(), "VELQOR QLX-MV26 Utility");
    EXPECT_EQ(utility.look(), (UtilityOnScreen::Look{true, 0}));

    const auto device = world.usb().plug(kVendor, kProduct);
    world.runLoop();
    EXPECT_EQ(utility.lastWrite(), std::vector<UInt8>{0});
    EXPECT_EQ(utility.look(), (UtilityOnScreen::Look{true, 0}));

    world.usb().unplug(device);
    world.runLoop();
    EXPECT_EQ(utility.look(), (UtilityOnScreen::Look{false, 0}));

    // A disabled matrix takes no click: nothing is registered or removed.
    qttest::clickRadioIndicator(utility.cell(1));
    world.runLoop();
    EXPECT_EQ(world.loginItems().paths(), std::vector<std::string>{STARTUPAPP});
    EXPECT_EQ(utility.look(), (UtilityOnScreen::Look{false, 0}));

    world.workspace().wake();
    world.runLoop();
    EXPECT_EQ(utility.look(), (UtilityOnScreen::Look{true, 0}));
}

TEST(UtilityWindow, ClickingDrcOffRegistersAndStartsTolvaneAndWritesZeroAndDrcOnWritesOne)
{
    platform::qt::QtUserInterface ui;
    World world(ui);
    world.workspace().addFile(STARTUPAPP);
    world.usb().plug(kVendor, kProduct);
    UtilityOnScreen utility(world);
    EXPECT_EQ(utility.look(), (UtilityOnScreen::Look{true, 1}));
    EXPECT_EQ(utility.lastWrite(), std::vector<UInt8>{1});

    qttest::clickRadioIndicator(utility.cell(0));
    world.runLoop();
    EXPECT_EQ(world.loginItems().paths(), std::vector<std::string>{STARTUPAPP});
    EXPECT_EQ(world.workspace().openedBundles(), std::vector<std::string>{STARTUPAPP});
    EXPECT_EQ(utility.lastWrite(), std::vector<UInt8>{0});
    EXPECT_EQ(utility.look(), (UtilityOnScreen::Look{true, 0}));

    qttest::clickRadioIndicator(utility.cell(1));
    world.runLoop();
    EXPECT_TRUE(world.loginItems().paths().empty());
    EXPECT_EQ(utility.lastWrite(), std::vector<UInt8>{1});
    EXPECT_EQ(utility.look(), (UtilityOnScreen::Look{true, 1}));
}

TEST(UtilityWindow, ClosingTheWindowEndsTheUtility)
{
    platform::qt::QtUserInterface ui;
    World world(ui);
    UtilityOnScreen utility(world);
    EXPECT_FALSE(NSApp->isTerminated());
    utility.window->close();
    EXPECT_TRUE(NSApp->isTerminated());
}

TEST(UtilityWindow, OpensAsTallAsItsContentWithTheHeadingAtTheTop)
{
    platform::qt::QtUserInterface ui;
    World world(ui);
    UtilityOnScreen utility(world);
    QWidget& window = *utility.window;
    const QMargins margins = window.layout()->contentsMargins();
    const auto* heading = window.findChild<QWidget*>("heading");
    const auto* explanation = window.findChild<QWidget*>("explanation");
    ASSERT_TRUE(heading && explanation);
    // No band of empty space above the heading or anywhere else: the heading holds its own line
    // and no more (a label given more height centres its text in it), and the window is no taller
    // than its content at its width.
    EXPECT_LE(heading->geometry().top(), margins.top() + 2);
    EXPECT_LE(heading->height(), heading->sizeHint().height() + 2);
    EXPECT_LE(window.height(), window.layout()->totalHeightForWidth(window.width()) + 2);
    EXPECT_GE(explanation->geometry().bottom(), window.height() - margins.bottom() - 4);
    // Every line of the explanation is shown whole.
    EXPECT_GE(explanation->height(), explanation->heightForWidth(explanation->width()));
}
