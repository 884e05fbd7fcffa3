// The uninstaller's closing alert on Qt: what a person sees and answers, glyph by glyph.
#include "QtDriving.h"
#include "uninstaller/InstalledSuite.h"

#include <qt/QtUserInterface.h>

#include <QFontMetrics>
#include <QLabel>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

using platform::sim::World;
using namespace uninstallertest;

struct SeenAlert {
    bool shown = false;
    QString title;
    QString text;
    QStringList buttons;
    Qt::WindowModality modality = Qt::NonModal;
    QStringList visibleWindows;
    QString missingGlyphs;
    QStringList fonts;
    int width = 0;
};

// Every character of the label's text as the label's font lays it out: glyph 0 is the empty box.
void lookAtGlyphs(const QLabel& label, SeenAlert& seen)
{
    QTextLayout layout(label.text(), label.font());
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        seen.fonts << run.rawFont().familyName();
        for (const quint32 glyph : run.glyphIndexes())
            if (glyph == 0)
                seen.missingGlyphs += label.text();
    }
}

SeenAlert uninstallAndAnswerTheAlert(World& world, bool rmRemovesTheFolder)
{
    installSuite(world);
    world.privileges().scriptTool(std::chrono::seconds(0), [&world, rmRemovesTheFolder] {
        if (rmRemovesTheFolder)
            removeInstallFolder(world);
    });
    SeenAlert seen;
    qttest::whenAlertShows([&](QMessageBox& box) {
        seen.shown = true;
        seen.title = box.windowTitle();
        const auto* label = box.findChild<QLabel*>("qt_msgbox_label");
        seen.text = label->text();
        for (QAbstractButton* button : box.buttons())
            seen.buttons << button->text();
        seen.modality = box.windowModality();
        seen.width = box.frameGeometry().width();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget != &box)
                seen.visibleWindows << widget->windowTitle();
        lookAtGlyphs(*label, seen);
    });
    EXPECT_EQ(runUninstaller(), 0);
    return seen;
}

}  // namespace

TEST(UninstallerAlert, EachOutcomeShowsItsExactMessageWithOneOKInAModalBoxAndNothingElseOnScreen)
{
    struct Case {
        bool rmRemovesTheFolder;
        const char* message;
    };
    const Case cases[] = {
        {true, "アンインストールが完了しました"},
        {false, "アンインストールに失敗しました。"},
    };
    for (const Case& row : cases) {
        platform::qt::QtUserInterface ui;
        World world(ui);
        const SeenAlert seen = uninstallAndAnswerTheAlert(world, row.rmRemovesTheFolder);
        ASSERT_TRUE(seen.shown) << row.message;
        EXPECT_EQ(seen.title, "VELQOR QLX-MV26 Utility Uninstaller");
        EXPECT_EQ(seen.text, QString::fromUtf8(row.message));
        EXPECT_EQ(seen.buttons, QStringList{"OK"});
        EXPECT_EQ(seen.modality, Qt::ApplicationModal);
        EXPECT_TRUE(seen.visibleWindows.isEmpty()) << seen.visibleWindows.join(", ").toStdString();
        EXPECT_TRUE(seen.missingGlyphs.isEmpty()) << "no glyph in " << seen.fonts.join(", ").toStdString();
        EXPECT_FALSE(seen.fonts.isEmpty());
        // Title bars draw the title bold, beside an icon and up to three buttons of about 28 px.
        QFont titleFont = QApplication::font();
        titleFont.setBold(true);
        EXPECT_GE(seen.width, QFontMetrics(titleFont).horizontalAdvance(seen.title) + 4 * 28)
            << "the window manager would cut the title";
        // Answering the alert is what lets the uninstaller quit.
        EXPECT_TRUE(NSApp->isTerminated());
    }
}

TEST(UninstallerAlert, TheGlyphCheckSeesABoxWhereTheFontHasNoGlyph)
{
    // A character no font has (a private-use code point) must be caught, or the test above proves nothing.
    QLabel label(QString::fromUtf8("アンインストール\xEE\x80\x80"));
    SeenAlert seen;
    lookAtGlyphs(label, seen);
    EXPECT_FALSE(seen.missingGlyphs.isEmpty());
}
