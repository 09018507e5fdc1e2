// The buffer search overlay over a real history file: what it lists while the user types, its
// tiles, and closing.
#include "app/panels/search_overlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include "panels_test_support.h"

namespace pellwyn::panels {
namespace {

using paneltest::StoreFixture;
using paneltest::waitFor;

// The overlay searches asynchronously, so the tests share one rhythm: save records through sync,
// open the overlay, act on it, drain the store, then read the tiles. Reading before the drain
// could still show the previous result list.
class SearchOverlayTest : public StoreFixture {
  protected:
    // The overlay as the window makes it: over a widget, shown, the answer to its opening search
    // awaited.
    std::unique_ptr<SearchOverlay> open() {
        // The close callback only counts. The overlay stays alive after Enter or Escape, so tests
        // can still read its field and tiles.
        auto overlay = std::make_unique<SearchOverlay>(&store, [this] { ++closes; });
        overlay->resize(800, 600);
        // The spy is attached before show() so that the first resultsShown cannot slip by.
        // Awaiting it here also keeps the opening search out of any spy a test attaches later.
        QSignalSpy shown(overlay.get(), &SearchOverlay::resultsShown);
        overlay->show();
        EXPECT_TRUE(waitFor([&] { return shown.count() == 1; }));
        return overlay;
    }
    // Types the text key by key and waits until the store has answered every keystroke.
    void type(SearchOverlay& overlay, const QString& text) {
        QTest::keyClicks(overlay.searchField(), text);
        // The drain issues one more query, which is answered after all searches typed before it.
        // processEvents() then runs whatever is still queued for the overlay.
        drainStore();
        QCoreApplication::processEvents();
    }
    QStringList titles(const SearchOverlay& overlay) {
        QStringList out;
        for (int i = 0; i < overlay.tileCount(); ++i) out << overlay.tile(i)->titleText();
        return out;
    }
    // Only the last save waits. As the store answers in issue order, the 59 before it are done by
    // then too. "needle" goes into the outputs where i is a multiple of 10, so into six records:
    // 0, 10, 20, 30, 40 and 50.
    void save60() {
        for (int i = 0; i < 59; ++i)
            store.saveBuffer(QStringLiteral("cmd %1").arg(i),
                             QStringLiteral("output %1%2").arg(i).arg(i % 10 == 0 ? " needle" : ""),
                             0, QDateTime::currentDateTime(), "/w", std::nullopt);
        ASSERT_TRUE(sync.saveBuffer("cmd 59", "output 59"));
    }
    // Counts from 59 down to 10, which is 50 titles. "cmd 0" to "cmd 9" are saved but fall outside
    // this list.
    QStringList newest50() {
        QStringList out;
        for (int i = 59; i >= 10; --i) out << QStringLiteral("cmd %1").arg(i);
        return out;
    }

    // Starts at 0 for each test, since GoogleTest builds a new fixture object per test.
    int closes = 0;
};

TEST_F(SearchOverlayTest, EmptyDatabaseShowsOnlyTheFocusedField) {
    auto overlay = open();
    EXPECT_EQ(overlay->tileCount(), 0);
    EXPECT_EQ(overlay->searchField()->placeholderText(), "Search buffers...");
    EXPECT_TRUE(overlay->searchField()->text().isEmpty());
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // window is activated before the focus is checked.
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
    // "cmd 0" is not among the newest 50, so finding it shows that a search covers the whole
    // history and not just the rows listed before.
    EXPECT_EQ(titles(*overlay),
              QStringList({"cmd 50", "cmd 40", "cmd 30", "cmd 20", "cmd 10", "cmd 0"}));

    type(*overlay, "x");  // "needlex" is in no output
    EXPECT_EQ(overlay->tileCount(), 0);

    overlay->searchField()->clear();
    drainStore();
    EXPECT_EQ(titles(*overlay), newest50());
}

// Every typed word is looked for as text (punctuation, quotes and operator words included), the
// last one also as the beginning of a word; nothing found says so instead of listing the latest.
TEST_F(SearchOverlayTest, WordsAreTextTheLastIsAPrefixAndNothingFoundSaysSo) {
    // The order of these saves matters: the expected titles below are newest first, so they run in
    // the reverse of it.
    ASSERT_TRUE(sync.saveBuffer("git status --short", " M a.txt"));
    ASSERT_TRUE(sync.saveBuffer("print(\"hi\")", "hi"));
    ASSERT_TRUE(sync.saveBuffer("gamma ray", "burst"));
    ASSERT_TRUE(sync.saveBuffer("echo NOT this", "NOT this"));
    ASSERT_TRUE(sync.saveBuffer("git stash", "Saved"));
    struct Case {
        const char* typed;
        QStringList titles;  // newest first
    };
    // "git sta" finds both git commands because "sta" begins "stash" and "status", while "git
    // status" leaves out "git stash". The lone opening quote and NOT would have a meaning of their
    // own in a full-text query, so they must reach the search as plain text.
    const Case cases[] = {
        {"git sta", {"git stash", "git status --short"}},
        {"git status", {"git status --short"}},
        {"gam", {"gamma ray"}},
        {"--short", {"git status --short"}},
        {"\"print", {"print(\"hi\")"}},
        {"NOT", {"echo NOT this"}},
        {"a.txt M", {"git status --short"}},  // words in any order, in the output too
        {"git zzz", {}},
        {"-", {}},  // no word at all in it
    };
    auto overlay = open();
    for (const Case& c : cases) {
        // setText() replaces the whole text in one change, so a case leaves no intermediate
        // searches for half-typed words.
        overlay->searchField()->setText(QString::fromUtf8(c.typed));
        drainStore();
        QCoreApplication::processEvents();
        EXPECT_EQ(titles(*overlay), c.titles) << c.typed;
        EXPECT_EQ(overlay->showsNoMatches(), c.titles.isEmpty()) << c.typed;
    }
    overlay->searchField()->clear();
    drainStore();
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay->tileCount(), 5);
    EXPECT_FALSE(overlay->showsNoMatches());
}

// Up and Down move the selection within the list; Enter puts the selected command on the prompt
// line (through the window's operation, which types it without a line end) and closes the
// overlay; Shift+Enter expands the selected result instead.
TEST_F(SearchOverlayTest, KeysSelectExpandAndPutTheCommandOnThePromptLine) {
    // Newest first, the rows become 0 "git log", 1 "ls -la" and 2 "make test".
    ASSERT_TRUE(sync.saveBuffer("make test", "ok"));
    ASSERT_TRUE(sync.saveBuffer("ls -la", "total 0"));
    ASSERT_TRUE(sync.saveBuffer("git log", "commit 1"));
    auto overlay = open();
    QStringList put;
    overlay->onPutCommand = [&](const QString& command) { put << command; };
    QLineEdit* field = overlay->searchField();
    EXPECT_EQ(overlay->selectedIndex(), 0) << "the newest result is selected";
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(overlay->selectedIndex(), 0) << "no wrap above the first";
    // Three presses on three rows go 1, 2, 2. The Up that follows must land on 1, which shows that
    // the press past the end was not remembered.
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(overlay->selectedIndex(), 2) << "no wrap below the last";
    QTest::keyClick(field, Qt::Key_Up);
    ASSERT_EQ(overlay->selectedIndex(), 1);
    EXPECT_TRUE(overlay->tile(1)->isSelected());
    EXPECT_FALSE(overlay->tile(0)->isSelected());

    // Shift+Enter is a toggle: the second press folds the tile again, and neither press puts a
    // command or closes the overlay.
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(overlay->tile(1)->isExpanded());
    EXPECT_TRUE(put.isEmpty());
    EXPECT_EQ(closes, 0);
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_FALSE(overlay->tile(1)->isExpanded());

    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(put, QStringList({"ls -la"}));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(field->text().isEmpty()) << "the keys are not typed into the field";
}

// The command must arrive in a single call with its line breaks kept, not as one call per line.
TEST_F(SearchOverlayTest, ACommandOfSeveralLinesIsPutWithItsLines) {
    ASSERT_TRUE(sync.saveBuffer("for f in *; do\necho $f\ndone", ""));
    auto overlay = open();
    QStringList put;
    overlay->onPutCommand = [&](const QString& command) { put << command; };
    QTest::keyClick(overlay->searchField(), Qt::Key_Return);
    EXPECT_EQ(put, QStringList({"for f in *; do\necho $f\ndone"}));
}

TEST_F(SearchOverlayTest, EnterWithoutResultsPutsNothing) {
    auto overlay = open();
    QStringList put;
    overlay->onPutCommand = [&](const QString& command) { put << command; };
    // With an empty list the index is -1. Down must not turn it into a row, and Enter then calls
    // neither callback, so the overlay stays open.
    EXPECT_EQ(overlay->selectedIndex(), -1);
    QTest::keyClick(overlay->searchField(), Qt::Key_Down);
    QTest::keyClick(overlay->searchField(), Qt::Key_Return);
    EXPECT_TRUE(put.isEmpty());
    EXPECT_EQ(closes, 0);
}

// The filter row: all records, those of the active tab's directory, of its session, or failed.
TEST_F(SearchOverlayTest, FilterRowNarrowsTheSearch) {
    const qint64 mine = *sync.createSession(QStringLiteral("Shell 1"));
    const qint64 other = *sync.createSession(QStringLiteral("Shell 2"));
    const QDateTime t = QDateTime::currentDateTime();
    // Directory, session and exit status are crossed so that each scope selects a different set.
    // All four records carry the same time t, so newest first has to follow the order of saving.
    ASSERT_TRUE(sync.saveBuffer("make here", "ok", 0, t, "/proj", mine));
    ASSERT_TRUE(sync.saveBuffer("make there", "ok", 0, t, "/elsewhere", other));
    ASSERT_TRUE(sync.saveBuffer("make broken", "error", 2, t, "/elsewhere", mine));
    ASSERT_TRUE(sync.saveBuffer("ls", "x", 0, t, "/proj", other));
    using Scope = store::SearchFilter::Scope;
    struct Case {
        Scope scope;
        const char* typed;
        QStringList titles;
    };
    // Scope and text apply together: "ls" exists but ended with 0, so under Failed it gives
    // nothing.
    const Case cases[] = {
        {Scope::All, "make", {"make broken", "make there", "make here"}},
        {Scope::Directory, "make", {"make here"}},
        {Scope::Directory, "", {"ls", "make here"}},
        {Scope::Session, "make", {"make broken", "make here"}},
        {Scope::Failed, "", {"make broken"}},
        {Scope::Failed, "ls", {}},
    };
    auto overlay = open();
    // Supplies the directory and session that the Directory and Session scopes compare with.
    overlay->setScope(QStringLiteral("/proj"), mine);
    for (const Case& c : cases) {
        overlay->searchField()->setText(QString::fromUtf8(c.typed));
        // From the first case to the second the text stays "make", so setText() signals no change
        // and the click alone must start the search. In the last case Failed is clicked while
        // already chosen and must stay checked.
        overlay->filterButton(c.scope)->click();  // the row is clicked, the field keeps the focus
        drainStore();
        QCoreApplication::processEvents();
        EXPECT_EQ(overlay->filter(), c.scope);
        EXPECT_TRUE(overlay->filterButton(c.scope)->isChecked());
        EXPECT_EQ(titles(*overlay), c.titles) << int(c.scope) << " " << c.typed;
        EXPECT_EQ(overlay->showsNoMatches(), c.titles.isEmpty()) << int(c.scope) << " " << c.typed;
    }
}

// A command that ran for a while shows how long, in the colour of its status; a quick one shows
// only its time.
TEST_F(SearchOverlayTest, TilesShowHowLongACommandRan) {
    const QDateTime now = QDateTime::currentDateTime();
    // The start lies 6000 ms back and the record is saved now, so the run lasted slightly over six
    // seconds. Checking just the prefix "6." leaves room for the time the save takes.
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
    // Without a command the title comes from the output: its first line that is not blank, with
    // the leading spaces removed.
    ASSERT_TRUE(sync.saveBuffer("", "  \n  ./missing --flag\nbash: not found", 127, start));
    // One character more than the 2000 a tile shows, so the view must hold 2000 and then "...".
    ASSERT_TRUE(sync.saveBuffer("make", QString(2001, u'y'), 0, start.addSecs(1)));
    // Both texts carry the terminal sequences that switch bracketed paste. They must vanish from
    // title and output, leaving "ls", and the \r\n must become a plain line break.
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

    // A point in the title row, measured from the tile's top. It still hits that row once the tile
    // has grown, so the same click folds it again.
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
    // An ordinary key must not call the callback again, so the count stays at 1.
    QTest::keyClick(overlay->searchField(), Qt::Key_A);
    EXPECT_EQ(closes, 1);
}

TEST_F(SearchOverlayTest, AnswersAfterClosingAreDropped) {
    ASSERT_TRUE(sync.saveBuffer("cmd", "out"));
    // Declared outside the block because the connected lambda writes to it and the count is read
    // after the overlay is gone.
    int shown = 0;
    {
        SearchOverlay overlay(&store, [] {});
        QObject::connect(&overlay, &SearchOverlay::resultsShown, [&] { ++shown; });
        overlay.search("cmd");
    }  // gone before the store answers
    // Lets the pending answer come in after the overlay's destruction. Without this wait the count
    // would be 0 simply because nothing had been answered yet.
    drainStore();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 0);
}

}  // namespace
}  // namespace pellwyn::panels
