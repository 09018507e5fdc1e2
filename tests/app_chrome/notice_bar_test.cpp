/*
 * Checks the wording of the notices and the bar that shows them. The text functions are compared
 * with full sentences; the bar is tested inside a real window with a layout, where it starts
 * hidden, appears with the first notice and gathers later ones line by line.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include "app/chrome/notice_bar.h"

namespace pellwyn::chrome {
namespace {

// Two inputs change the wording: an empty path is replaced by "(no data directory)", and the flag
// of historyFileRemovedNotice picks between the new-file message (true) and the error text
// (false).
TEST(NoticeTexts, SayWhatDoesNotWorkAndWhy) {
    const struct {
        QString text;
        const char* expected;
    } cases[] = {
        {historyNotSavedNotice("/data/pellwyn/history.db", "unable to open database file"),
         "History is not saved this session: cannot open /data/pellwyn/history.db: unable to "
         "open database file"},
        {historyNotSavedNotice(QString(), "no writable data location"),
         "History is not saved this session: cannot open (no data directory): no writable data "
         "location"},
        {historyFileRemovedNotice(true, QString()),
         "history file was removed: recording to a new file"},
        {historyFileRemovedNotice(false, "disk I/O error"),
         "history file was removed: disk I/O error"},
        {controlOffNotice("the socket's directory does not exist"),
         "Automation control is off: the socket's directory does not exist"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, QString::fromUtf8(c.expected));
}

// Gives each test a shown 400 by 200 window with the bar at its top. The window has to be shown
// because isVisible() is false for a child of a hidden window.
class NoticeBarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QPalette colors;
        colors.setColor(QPalette::Window, QColor(0x10, 0x20, 0x30));
        colors.setColor(QPalette::WindowText, QColor(0xF0, 0x80, 0x40));
        // The window is the bar's parent and deletes it, so the fixture keeps a plain pointer.
        bar = new NoticeBar(colors, &window);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(bar);
        // The stretch takes the spare height, so the bar is not spread over the window.
        column->addStretch(1);
        window.resize(400, 200);
        window.show();
    }
    QWidget window;
    NoticeBar* bar = nullptr;
};

TEST_F(NoticeBarTest, HiddenUntilTheFirstNoticeThenOneLineEach) {
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(bar->text(), QString());

    bar->addNotice("History is not saved this session");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->label()->text(), "History is not saved this session");
    EXPECT_EQ(bar->label()->toolTip(), bar->label()->text());

    // The markup in this notice must come back unchanged in both the text and the tooltip.
    bar->addNotice("Automation control is off: <b>busy</b>");
    const QString both =
        "History is not saved this session\nAutomation control is off: <b>busy</b>";
    EXPECT_EQ(bar->text(), both);
    EXPECT_EQ(bar->label()->toolTip(), both);
    // A notice carries file names and error texts: it is shown as written, never as markup.
    EXPECT_EQ(bar->label()->textFormat(), Qt::PlainText);
}

TEST_F(NoticeBarTest, DrawsInTheColoursItIsGivenAndIsFoundByName) {
    EXPECT_EQ(bar->objectName(), "storeNotice");
    EXPECT_TRUE(bar->autoFillBackground());
    EXPECT_EQ(bar->palette().color(QPalette::Window), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(bar->label()->palette().color(QPalette::WindowText), QColor(0xF0, 0x80, 0x40));
}

TEST_F(NoticeBarTest, ALongNoticeIsCutAtTheWindowsEdgeInsteadOfWideningIt) {
    // 500 letters without a space offer nowhere to wrap and are wider than 400 pixels. If the
    // bar's minimum width followed its text, the layout would force the window wider.
    bar->addNotice(QString(500, QLatin1Char('x')));
    EXPECT_LE(bar->minimumSizeHint().width(), window.width());
}

}  // namespace
}  // namespace pellwyn::chrome
