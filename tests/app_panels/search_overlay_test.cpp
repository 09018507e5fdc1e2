// The buffer search overlay over a real history file: what it lists while the user types, its
// tiles, and closing.
#include "panels/search_overlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include "panels_test_support.h"

namespace pellwyn {
namespace {

using paneltest::StoreFixture;
using paneltest::waitFor;

class SearchOverlayTest : public StoreFixture {
  protected:
    // The overlay as the window makes it: over a widget, shown, the answer to its opening search
    // awaited.
    std::unique_ptr<SearchOverlay> open() {
        auto overlay = std::make_unique<SearchOverlay>(&store, [this] { ++closes; });
        overlay->resize(800, 600);
        QSignalSpy shown(overlay.get(), &SearchOverlay::resultsShown);
        overlay->show();
        EXPECT_TRUE(waitFor([&] { return shown.count() == 1; }));
        return overlay;
    }
    // Types the text key by key and waits until the store has answered every keystroke.
    void type(SearchOverlay& overlay, const QString& text) {
        QTest::keyClicks(overlay.searchField(), text);
        drainStore();
        QCoreApplication::processEvents();
    }
    QStringList titles(const SearchOverlay& overlay) {
        QStringList out;
        for (int i = 0; i < overlay.tileCount(); ++i) out << overlay.tile(i)->titleText();
        return out;
    }
    void save60() {
        for (int i = 0; i < 59; ++i)
            store.saveBuffer(QStringLiteral("cmd %1").arg(i),
                             QStringLiteral("output %1%2").arg(i).arg(i % 10 == 0 ? " needle" : ""),
                             0, QDateTime::currentDateTime(), "/w", std::nullopt);
        ASSERT_TRUE(sync.saveBuffer("cmd 59", "output 59"));
    }
    QStringList newest50() {
        QStringList out;
        for (int i = 59; i >= 10; --i) out << QStringLiteral("cmd %1").arg(i);
        return out;
    }

    int closes = 0;
};

TEST_F(SearchOverlayTest, EmptyDatabaseShowsOnlyTheFocusedField) {
    auto overlay = open();
    EXPECT_EQ(overlay->tileCount(), 0);
    EXPECT_EQ(overlay->searchField()->placeholderText(), "Search buffers...");
    EXPECT_TRUE(overlay->searchField()->text().isEmpty());
    overlay->activateWindow();
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == overlay->searchField(); }));
}

TEST_F(SearchOverlayTest, TypingSearchesEachKeyAndClearingBringsBackTheNewest50) {
    save60();
    auto overlay = open();
    EXPECT_EQ(titles(*overlay), newest50());

    QSignalSpy shown(overlay.get(), &SearchOverlay::resultsShown);
    type(*overlay, "needle");
    EXPECT_EQ(shown.count(), 6) << "one search per keystroke, no debounce";
    EXPECT_EQ(titles(*overlay),
              QStringList({"cmd 50", "cmd 40", "cmd 30", "cmd 20", "cmd 10", "cmd 0"}));

    type(*overlay, "x");  // "needlex" is in no output
    EXPECT_EQ(overlay->tileCount(), 0);

    overlay->searchField()->clear();
    drainStore();
    EXPECT_EQ(titles(*overlay), newest50());
}

TEST_F(SearchOverlayTest, AFailingExpressionKeepsTheList) {
    save60();
    auto overlay = open();
    type(*overlay, "needle");
    const QStringList before = titles(*overlay);
    ASSERT_EQ(before.size(), 6);
    type(*overlay, "-");  // "needle-" is not a valid full-text expression
    EXPECT_EQ(titles(*overlay), before);
    QTest::keyClick(overlay->searchField(), Qt::Key_Backspace);
    QTest::keyClick(overlay->searchField(), Qt::Key_Backspace);
    drainStore();
    EXPECT_EQ(overlay->searchField()->text(), "needl");
    EXPECT_EQ(overlay->tileCount(), 0) << "the next change searches again";
}

// A command that ran for a while shows how long, in the colour of its status; a quick one shows
// only its time.
TEST_F(SearchOverlayTest, TilesShowHowLongACommandRan) {
    const QDateTime now = QDateTime::currentDateTime();
    ASSERT_TRUE(sync.saveBuffer("sleep 6; false", "", 1, now.addMSecs(-6000)));
    ASSERT_TRUE(sync.saveBuffer("true", "", 0, now));
    auto overlay = open();
    ASSERT_EQ(overlay->tileCount(), 2);
    EXPECT_EQ(overlay->tile(0)->durationText(), "");
    EXPECT_TRUE(overlay->tile(1)->durationText().startsWith(QStringLiteral("6.")))
        << overlay->tile(1)->durationText().toStdString();
    EXPECT_TRUE(overlay->tile(1)->showsError());
}

TEST_F(SearchOverlayTest, TilesShowStatusTitleTimeAndExpandToTheirOutput) {
    const QDateTime start(QDate(2026, 3, 7), QTime(9, 5, 3));
    ASSERT_TRUE(sync.saveBuffer("", "  \n  ./missing --flag\nbash: not found", 127, start));
    ASSERT_TRUE(sync.saveBuffer("make", QString(2001, u'y'), 0, start.addSecs(1)));
    ASSERT_TRUE(sync.saveBuffer("\x1B[?2004lls", "\x1B[?2004hfile\r\n", 0, start.addSecs(2)));
    auto overlay = open();
    ASSERT_EQ(overlay->tileCount(), 3);
    BufferResultTile* ls = overlay->tile(0);
    BufferResultTile* make = overlay->tile(1);
    BufferResultTile* failed = overlay->tile(2);

    EXPECT_EQ(failed->titleText(), "./missing --flag");
    EXPECT_TRUE(failed->showsError());
    EXPECT_EQ(failed->timeText(), "09:05:03");
    EXPECT_EQ(make->titleText(), "make");
    EXPECT_FALSE(make->showsError());
    EXPECT_EQ(make->timeText(), "09:05:04");
    EXPECT_EQ(ls->titleText(), "ls");

    const QPoint row(40, BufferResultTile::kRowHeight / 2);
    QTest::mouseClick(make, Qt::LeftButton, {}, row);
    QTest::mouseClick(ls, Qt::LeftButton, {}, row);
    ASSERT_TRUE(make->isExpanded());
    ASSERT_TRUE(ls->isExpanded()) << "several tiles stay expanded";
    ASSERT_NE(make->outputView(), nullptr);
    EXPECT_EQ(make->outputView()->toPlainText(), QString(2000, u'y') + "...");
    EXPECT_EQ(ls->outputView()->toPlainText(), "file\n");
    EXPECT_TRUE(make->outputView()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_GT(make->height(), BufferResultTile::kRowHeight);
    EXPECT_FALSE(failed->isExpanded());
    EXPECT_EQ(closes, 0) << "choosing a result does nothing else";

    QTest::mouseClick(make, Qt::LeftButton, {}, row);
    EXPECT_FALSE(make->isExpanded());
    EXPECT_EQ(make->outputView(), nullptr);
    EXPECT_EQ(make->height(), BufferResultTile::kRowHeight);
    EXPECT_TRUE(ls->isExpanded());
}

TEST_F(SearchOverlayTest, EscapeCallsOnClose) {
    auto overlay = open();
    QTest::keyClick(overlay->searchField(), Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    QTest::keyClick(overlay->searchField(), Qt::Key_A);
    EXPECT_EQ(closes, 1);
}

TEST_F(SearchOverlayTest, AnswersAfterClosingAreDropped) {
    ASSERT_TRUE(sync.saveBuffer("cmd", "out"));
    int shown = 0;
    {
        SearchOverlay overlay(&store, [] {});
        QObject::connect(&overlay, &SearchOverlay::resultsShown, [&] { ++shown; });
        overlay.search("cmd");
    }  // gone before the store answers
    drainStore();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 0);
}

}  // namespace
}  // namespace pellwyn
