// Qt windows, matrices and alerts behind AppKit, in the simulated world, driven as a person would.
#include "QtDriving.h"

#include <AppKit/AppKit.h>
#include <qt/QtUserInterface.h>
#include <sim/World.h>

#include <QButtonGroup>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>

namespace {

using platform::sim::World;

// What the next NSApplicationMain builds as its interface. launchUtilityWindow() sets it anew for
// each launch.
std::function<void(NSApplication*)> mainInterface;

// Records each action it receives, so tests can check who sent it and what was selected at that
// moment.
struct Delegate final : NSObject, NSApplicationDelegate {
    bool applicationShouldTerminateAfterLastWindowClosed(NSApplication*) override { return quitsWithLastWindow; }
    void clickRadio(NSObject* sender)
    {
        senders.push_back(sender);
        // Read during the action, not after it: this is what shows that the selection changes
        // before the target is told.
        columnsSeen.push_back(matrix->selectedColumn());
    }

    bool quitsWithLastWindow = true;
    NSMatrix* matrix = nullptr;
    std::vector<NSObject*> senders;
    std::vector<NSInteger> columnsSeen;
};

// The utility's own interface file, with a test delegate behind it.
struct UtilityWindow {
    // These pointers own nothing; the application holds the objects through keep(), so use them
    // only while the test's world exists.
    Delegate* delegate = nullptr;
    NSWindow* window = nullptr;
    NSMatrix* matrix = nullptr;

    QWidget* widget() const { return QApplication::topLevelWidgets().contains(found) ? found : nullptr; }
    QRadioButton* cell(int column) const
    {
        // Button ids in the group are the column numbers, which works because this matrix has a
        // single row.
        auto* group = found->findChild<QButtonGroup*>("matrixDRC");
        return qobject_cast<QRadioButton*>(group->button(column));
    }
    QWidget* found = nullptr;
};

UtilityWindow launchUtilityWindow(bool quitsWithLastWindow = true)
{
    UtilityWindow made;
    // The lambda refers to locals of this function, so it may run only during the
    // NSApplicationMain call below.
    mainInterface = [&](NSApplication* application) {
        made.delegate = application->keep(std::make_unique<Delegate>());
        made.delegate->quitsWithLastWindow = quitsWithLastWindow;
        made.window = application->keep(NSWindow::fromInterfaceFile("MainMenu"));
        // One row and two columns, tied by name to the cells in the interface file. The window
        // must exist first.
        made.matrix = application->keep(std::make_unique<NSMatrix>(made.window, "matrixDRC", 1, 2));
        made.delegate->matrix = made.matrix;
        made.matrix->setTarget(made.delegate, &Delegate::clickRadio);
        application->setDelegate(made.delegate);
        made.window->makeKeyAndOrderFront(nullptr);
    };
    // The call has to return with the window still up, since the tests go on to click in it.
    EXPECT_EQ(NSApplicationMain(0, nullptr), 0);
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "window" && widget->isVisible())
            made.found = widget;
    // Clicks are sent to the native window, so nothing may be clicked before it is exposed.
    EXPECT_TRUE(made.found && QTest::qWaitForWindowExposed(made.found));
    return made;
}

}  // namespace

// The hook through which an application supplies its interface. Tests that start NSApplicationMain
// must set mainInterface first, because calling an empty std::function throws.
void NSApplicationLoadMainInterface(NSApplication* application)
{
    mainInterface(application);
}

TEST(QtWindow, TheInterfaceFileGivesTheWindowTwoTitledCellsAndNoSelection)
{
    // The world uses this interface, so it is declared first and destroyed last; the other tests
    // keep the same order.
    platform::qt::QtUserInterface ui;
    World world(ui);
    const UtilityWindow utility = launchUtilityWindow();
    EXPECT_EQ(utility.found->windowTitle(), "VELQOR QLX-MV26 Utility");
    EXPECT_EQ(utility.cell(0)->text(), "DRC off");
    EXPECT_EQ(utility.cell(1)->text(), "DRC on");
    // Both positions are mapped to the window, which makes them comparable whatever the cells'
    // parents are.
    EXPECT_LT(utility.cell(0)->mapTo(utility.found, QPoint()).x(), utility.cell(1)->mapTo(utility.found, QPoint()).x());
    EXPECT_EQ(utility.matrix->selectedColumn(), -1);
    EXPECT_EQ(utility.matrix->selectedRow(), -1);
}

TEST(QtMatrix, AClickOnARadioSelectsItsColumnBeforeTheActionRunsAndAgainOnTheSameCell)
{
    platform::qt::QtUserInterface ui;
    World world(ui);
    const UtilityWindow utility = launchUtilityWindow();

    qttest::clickRadioIndicator(utility.cell(1));
    qttest::clickRadioIndicator(utility.cell(0));
    qttest::clickRadioIndicator(utility.cell(0));

    // The third click hits the cell that is already selected and must still send its action, hence
    // the second 0.
    EXPECT_EQ(utility.delegate->columnsSeen, (std::vector<NSInteger>{1, 0, 0}));
    // Three copies of the matrix pointer: the sender is the matrix, not the radio button that was
    // clicked.
    EXPECT_EQ(utility.delegate->senders, (std::vector<NSObject*>(3, utility.matrix)));
    EXPECT_EQ(utility.matrix->selectedRow(), 0);
}

TEST(QtMatrix, ADisabledMatrixIgnoresClicksAndSelectionByCodeSendsNoAction)
{
    platform::qt::QtUserInterface ui;
    World world(ui);
    const UtilityWindow utility = launchUtilityWindow();

    // Column 1 is chosen first so that a click on column 0 getting through would change the
    // selection.
    utility.matrix->selectCellAtRow(0, 1);
    utility.matrix->setEnabled(false);
    qttest::clickRadioIndicator(utility.cell(0));
    EXPECT_FALSE(utility.matrix->isEnabled());
    EXPECT_FALSE(utility.cell(0)->isEnabled());
    EXPECT_EQ(utility.matrix->selectedColumn(), 1);
    EXPECT_TRUE(utility.delegate->senders.empty());

    // Out of range selects nothing else.
    utility.matrix->selectCellAtRow(0, 2);
    // The matrix is 1 by 2: above, column 2 is too large; here the column is valid but row 1 is
    // not.
    utility.matrix->selectCellAtRow(1, 0);
    EXPECT_EQ(utility.matrix->selectedColumn(), 1);

    utility.matrix->setEnabled(true);
    qttest::clickRadioIndicator(utility.cell(0));
    // A single entry: neither the selections by code nor the click while disabled left one.
    EXPECT_EQ(utility.delegate->columnsSeen, std::vector<NSInteger>{0});
}

TEST(QtWindow, ThePersonClosingTheLastWindowEndsTheApplicationOnlyWhenTheDelegateSaysSo)
{
    for (const bool quits : {true, false}) {
        platform::qt::QtUserInterface ui;
        World world(ui);
        const UtilityWindow utility = launchUtilityWindow(quits);
        // Closes the Qt widget rather than the NSWindow, so it counts as the person's doing and
        // the delegate is asked.
        utility.found->close();
        EXPECT_FALSE(utility.window->isVisible());
        EXPECT_EQ(NSApp->isTerminated(), quits) << "quits " << quits;
    }
}

TEST(QtWindow, APlainWindowLaysItsMatrixOutWithTheGivenTitles)
{
    platform::qt::QtUserInterface ui;
    World world(ui);
    NSWindow window("Plain", 300, 100);
    // Titles fill the rows from left to right, so row r, column c is button r * 2 + c.
    NSMatrix matrix(&window, 2, 2, {"a", "b", "c", "d"});
    window.makeKeyAndOrderFront(nullptr);
    QWidget* widget = nullptr;
    for (QWidget* each : QApplication::topLevelWidgets())
        if (each->windowTitle() == "Plain")
            widget = each;
    ASSERT_NE(widget, nullptr);
    const auto buttons = widget->findChildren<QRadioButton*>();
    ASSERT_EQ(buttons.size(), 4);
    EXPECT_EQ(buttons[3]->text(), "d");
    // Row 1, column 0 is button 1 * 2 + 0 = 2, the one titled "c".
    matrix.selectCellAtRow(1, 0);
    EXPECT_TRUE(buttons[2]->isChecked());
    EXPECT_EQ(matrix.selectedRow(), 1);
    EXPECT_EQ(matrix.selectedColumn(), 0);
    // Closed by code: not the person, so nothing ends.
    window.close();
    EXPECT_FALSE(widget->isVisible());
}

TEST(QtAlert, ShowsExactlyTheGivenTextsAsPlainTextAndAnswersWithTheButtonUsed)
{
    struct Case {
        std::vector<const char*> buttons;  // default, alternate, other; null leaves one out
        // Index into buttons of the one to click; it must not point at a null entry.
        int pressed;
        NSInteger expected;
    };
    const Case cases[] = {
        {{"OK", nullptr, nullptr}, 0, NSAlertDefaultReturn},
        {{"Yes", "No", nullptr}, 1, NSAlertAlternateReturn},
        {{"Save", "Cancel", "Discard"}, 2, NSAlertOtherReturn},
    };
    for (const Case& row : cases) {
        platform::qt::QtUserInterface ui;
        World world(ui);
        QStringList shown;
        QString title;
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        // Set up before the panel opens, because NSRunAlertPanel does not return until the box is
        // answered.
        qttest::whenAlertShows(
            [&](QMessageBox& box) {
                title = box.windowTitle();
                // The name Qt itself gives the label holding the message text.
                text = box.findChild<QLabel*>("qt_msgbox_label")->text();
                format = box.textFormat();
                for (QAbstractButton* button : box.buttons())
                    shown << button->text();
            },
            [&](QMessageBox& box) {
                // The button is found by its text, since the order of buttons() need not be the
                // order given to the panel.
                for (QAbstractButton* button : box.buttons())
                    if (button->text() == row.buttons[static_cast<std::size_t>(row.pressed)])
                        qttest::clickButton(button);
            });
        // The tags and the %d must come out letter for letter, neither rendered as rich text nor
        // treated as a format.
        const NSInteger answer =
            NSRunAlertPanel("Title", "<b>100%d</b>", row.buttons[0], row.buttons[1], row.buttons[2]);
        EXPECT_EQ(answer, row.expected);
        EXPECT_EQ(title, "Title");
        EXPECT_EQ(text, "<b>100%d</b>");
        EXPECT_EQ(format, Qt::PlainText);
        QStringList given;
        for (const char* button : row.buttons)
            if (button)
                given << button;
        // Sorting both lists compares which buttons there are, not how the platform's style
        // arranges them.
        shown.sort();
        given.sort();
        EXPECT_EQ(shown, given);
    }
}

TEST(QtAlert, IsApplicationModalSoTheWindowBehindTakesNoClicksUntilItIsAnswered)
{
    platform::qt::QtUserInterface ui;
    World world(ui);
    const UtilityWindow utility = launchUtilityWindow();
    Qt::WindowModality modality = Qt::NonModal;
    // No dismiss function is given, so after this click on the window behind, the helper answers
    // the box with its first button, OK.
    qttest::whenAlertShows([&](QMessageBox& box) {
        modality = box.windowModality();
        qttest::clickRadioIndicator(utility.cell(1));
    });
    NSRunAlertPanel("Title", "Message", "OK", nullptr, nullptr);
    EXPECT_EQ(modality, Qt::ApplicationModal);
    EXPECT_TRUE(utility.delegate->senders.empty());
    EXPECT_EQ(utility.matrix->selectedColumn(), -1);

    // The same click now gets through, so it was the alert that stopped the earlier one and not a
    // missed target.
    qttest::clickRadioIndicator(utility.cell(1));
    EXPECT_EQ(utility.delegate->columnsSeen, std::vector<NSInteger>{1});
}
