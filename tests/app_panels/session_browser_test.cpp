// The session browser over a real history file, with the clock and time zone fixed: day groups,
// row texts, filtering, expansion, Restore and closing.
#include "app/panels/session_browser.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "core/history_view/display_text.h"
#include "panels_test_support.h"

namespace pellwyn::panels {
namespace {

using paneltest::RawDb;
using paneltest::StoreFixture;
using paneltest::waitFor;

// 15 December 2026, 14:30, two hours ahead of UTC.
const QTimeZone kZone(2 * 3600);
// Times in the tests are placed around this moment: the 15th is today, the 14th yesterday, and the
// 12th three days back. Moving it changes the expected headers, the "Today" texts and the running
// durations.
const QDateTime kNow(QDate(2026, 12, 15), QTime(14, 30), kZone);

// Gives a time in December 2026 in the fixed zone, so results don't depend on the zone of the
// machine running the tests.
QDateTime at(int day, int hour, int minute) {
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute), kZone);
}

// Tests first write sessions and commands to the history, then call open(), which returns once the
// first load is on screen. Rows are inspected after that, and what the browser asks of its host is
// read from events.
class SessionBrowserTest : public StoreFixture {
  protected:
    // Writes the row by SQL into the history file and returns its id. A missing end time makes the
    // session an open one.
    qint64 addSession(const QString& title, const QString& cwd, const QDateTime& created,
                      std::optional<QDateTime> ended, const QString& branch = QString()) {
        RawDb db(path());
        // The first arg() call fills %1 to %3 together and the later calls fill %4, %5 and %6 in
        // turn, so the calls must keep the column order. Both ended_at and active derive from
        // ended: a given end yields its milliseconds and 0, none yields NULL and 1.
        db.exec(QStringLiteral("INSERT INTO sessions (title, cwd, git_branch, created_at, "
                               "ended_at, active) VALUES ('%1', '%2', '%3', %4, %5, %6)")
                    .arg(title, cwd, branch)
                    .arg(created.toMSecsSinceEpoch())
                    .arg(ended ? QString::number(ended->toMSecsSinceEpoch()) : "NULL")
                    .arg(ended ? 0 : 1));
        // The row just inserted has the highest id, as nothing else adds sessions in between.
        return db.integer("SELECT max(id) FROM sessions");
    }
    // Goes through the sync object rather than SQL. It returns void because ASSERT_TRUE needs
    // that, and a failed save leaves only this helper, not the calling test.
    void addCommand(qint64 session, const QString& command, const QDateTime& start,
                    qint64 exitCode = 0, const QString& output = QString()) {
        ASSERT_TRUE(sync.saveBuffer(command, output, exitCode, start, "/w", session));
    }

    // Both callbacks only write to events. "close" therefore doesn't destroy or hide the browser,
    // and a test can go on using it after a close request.
    std::unique_ptr<SessionBrowser> open() {
        auto browser = std::make_unique<SessionBrowser>(
            &store, [this] { events << "close"; },
            [this](const QString& dir) { events << "restore " + dir; }, nullptr,
            [] {
                return historyview::Clock{kNow, kZone};
            });
        // The fixed size matters to later tests: the panel's height limit is worked out from 600,
        // and the point (10, 10) has to fall outside the panel.
        browser->resize(900, 600);
        // The spy must exist before show(), or a load reported early would be missed and the wait
        // would time out.
        QSignalSpy shown(browser.get(), &SessionBrowser::sessionsShown);
        browser->show();
        // EXPECT rather than ASSERT, since the function returns a value.
        EXPECT_TRUE(waitFor([&] { return shown.count() == 1; }));
        return browser;
    }
    static QStringList titles(const SessionBrowser& b) {
        QStringList out;
        for (SessionRow* row : b.rows()) out << row->session().title;
        return out;
    }
    // Returns the first match, so titles within a test should differ. With no match it records a
    // failure and returns null, which callers check before using the row.
    static SessionRow* rowOf(const SessionBrowser& b, const QString& title) {
        for (SessionRow* row : b.rows())
            if (row->session().title == title) return row;
        ADD_FAILURE() << "no row " << title.toStdString();
        return nullptr;
    }
    // Waits for expansionShown after the click. Collapsing a row has to emit it too, or the second
    // click on an expanded row would time out here.
    void clickRow(SessionBrowser& b, const QString& title) {
        SessionRow* row = rowOf(b, title);
        ASSERT_NE(row, nullptr);
        QSignalSpy expanded(&b, &SessionBrowser::expansionShown);
        // A point near the left edge at half height hits the row itself and not its Restore area,
        // which has a separate action.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, SessionRow::kHeight / 2));
        ASSERT_TRUE(waitFor([&] { return expanded.count() == 1; }));
    }
    // Adds to what the field already holds, so callers clear it first when they want a new filter.
    // The store is drained before events are processed, so that finished loads can reach the rows
    // before the caller reads them.
    void typeFilter(SessionBrowser& b, const QString& text) {
        QTest::keyClicks(b.filterField(), text);
        drainStore();
        QCoreApplication::processEvents();
    }

    // One log for both callbacks, which lets a test check their order relative to each other.
    QStringList events;
};

// Sessions are inserted oldest first and expected newest first. Five sessions give four headers
// because the two of today share one.
TEST_F(SessionBrowserTest, DayGroupsInLoadedOrderEachHeaderOnce) {
    addSession("eight days", "/a", at(7, 12, 0), at(7, 13, 0));
    addSession("three days", "/b", at(12, 10, 0), at(12, 11, 0));
    // Starts at 23:59 on the 14th and ends on the 15th: the start decides the group, not the end.
    addSession("yesterday", "/c", at(14, 23, 59), at(15, 0, 30));
    addSession("today 9", "/d", at(15, 9, 0), at(15, 10, 1));
    addSession("today 11", "/e", at(15, 11, 0), std::nullopt);
    auto browser = open();
    EXPECT_EQ(titles(*browser),
              QStringList({"today 11", "today 9", "yesterday", "three days", "eight days"}));
    EXPECT_EQ(browser->dayHeaders(), QStringList({"TODAY", "YESTERDAY", "THIS WEEK", "OLDER"}));
    EXPECT_FALSE(browser->showsEmptyText());
}

TEST_F(SessionBrowserTest, RowsShowTimeCountDurationAndRestoreOnlyWhenEnded) {
    // From 09:05 to 10:06 is 61 minutes, shown as "1h 1m".
    const qint64 ended = addSession("build", "/srv/app", at(15, 9, 5), at(15, 10, 6), "main");
    addCommand(ended, "make", at(15, 9, 10));
    addCommand(ended, "make test", at(15, 9, 20));
    // Without an end the duration runs up to the clock's now: 14:25 to 14:30 gives "5m".
    addSession("open tab", "/home/u", kNow.addSecs(-5 * 60), std::nullopt);
    // Lasts 59 seconds, which shows as "<1m" rather than "0m". A start on an older day is written
    // as month/day without leading zeros.
    addSession("march", "", QDateTime(QDate(2026, 3, 7), QTime(9, 5), kZone),
               QDateTime(QDate(2026, 3, 7), QTime(9, 5, 59), kZone));
    auto browser = open();

    SessionRow* build = rowOf(*browser, "build");
    SessionRow* active = rowOf(*browser, "open tab");
    SessionRow* march = rowOf(*browser, "march");
    ASSERT_TRUE(build && active && march);
    EXPECT_EQ(build->timeText(), "Today 09:05");
    EXPECT_EQ(build->countText(), "2 cmds · 1h 1m");
    // The command with the latest start, 09:20, is the last one.
    EXPECT_EQ(build->session().lastCommand, "make test");
    EXPECT_EQ(build->session().gitBranch, "main");
    EXPECT_TRUE(build->hasRestore());
    EXPECT_FALSE(build->restoreRect().isEmpty());
    EXPECT_EQ(active->countText(), "0 cmds · 5m");
    EXPECT_FALSE(active->hasRestore());
    EXPECT_TRUE(active->restoreRect().isEmpty());
    EXPECT_EQ(march->timeText(), "3/7 09:05");
    EXPECT_EQ(march->countText(), "0 cmds · <1m");
}

TEST_F(SessionBrowserTest, RowClicksExpandCollapseAndMoveTheExpansion) {
    const qint64 a = addSession("a", "/a", at(15, 9, 0), at(15, 9, 30));
    // Saved before the 09:10 command although it started later, so the expected order can only
    // come from the start times.
    addCommand(a, "second", at(15, 9, 20), 1);
    // With an empty command text the line falls back to the output: its first line that isn't
    // blank, trimmed, here "first from output".
    addCommand(a, "", at(15, 9, 10), 0, "  \n  first from output\nmore");
    const qint64 b = addSession("b", "/b", at(15, 10, 0), at(15, 10, 30));
    auto browser = open();

    clickRow(*browser, "a");
    EXPECT_EQ(browser->expandedSession(), a);
    EXPECT_EQ(browser->expandedLines(),
              QStringList({historyview::clockTime(at(15, 9, 10)) + " first from output",
                           historyview::clockTime(at(15, 9, 20)) + " second"}));
    ASSERT_EQ(browser->expandedCommands().size(), 2u);
    // Index 1 is the 09:20 command, the one saved with exit code 1.
    EXPECT_EQ(browser->expandedCommands()[1].exitCode, 1);

    clickRow(*browser, "b");
    EXPECT_EQ(browser->expandedSession(), b) << "one session expanded at a time";
    // A session without commands still expands and shows this one line in their place.
    EXPECT_EQ(browser->expandedLines(), QStringList({"No recorded commands"}));

    clickRow(*browser, "b");
    EXPECT_EQ(browser->expandedSession(), std::nullopt);
    EXPECT_TRUE(browser->expandedLines().isEmpty());
    EXPECT_TRUE(events.isEmpty()) << "expanding neither closes nor restores";
}

// Each click on Restore must log the close before the directory. A session without a directory
// still restores, with an empty string, hence the last entry ending in a space.
TEST_F(SessionBrowserTest, RestoreClosesThenOpensTheDirectory) {
    addSession("with dir", "/srv/project", at(15, 9, 0), at(15, 9, 30));
    addSession("no dir", "", at(15, 8, 0), at(15, 8, 30));
    auto browser = open();
    for (const char* title : {"with dir", "no dir"}) {
        SessionRow* row = rowOf(*browser, title);
        ASSERT_NE(row, nullptr);
        // restoreRect() is in the row's own coordinates, as mouseClick expects.
        QTest::mouseClick(row, Qt::LeftButton, {}, row->restoreRect().center());
    }
    EXPECT_EQ(events, QStringList({"close", "restore /srv/project", "close", "restore "}));
    EXPECT_EQ(browser->expandedSession(), std::nullopt);
}

// The two sessions match through different data: "proj" occurs only in alpha's directory,
// "kubectl" only in a command of beta.
TEST_F(SessionBrowserTest, FilterLoadsPerKeystrokeAndShowsTheEmptyText) {
    addSession("alpha", "/home/u/proj", at(15, 9, 0), at(15, 9, 30));
    const qint64 b = addSession("beta", "/tmp", at(15, 10, 0), at(15, 10, 30));
    addCommand(b, "kubectl apply", at(15, 10, 5));
    auto browser = open();
    ASSERT_EQ(titles(*browser), QStringList({"beta", "alpha"}));

    // Created after the first load, so it counts only the loads caused by typing: four letters,
    // four loads.
    QSignalSpy shown(browser.get(), &SessionBrowser::sessionsShown);
    typeFilter(*browser, "proj");
    EXPECT_EQ(shown.count(), 4) << "one load per keystroke";
    EXPECT_EQ(titles(*browser), QStringList({"alpha"}));

    browser->filterField()->clear();
    typeFilter(*browser, "kubectl");
    EXPECT_EQ(titles(*browser), QStringList({"beta"}));

    // The field isn't cleared here, so the filter becomes "kubectl-".
    typeFilter(*browser, "-");  // not a full-text expression: the list stays
    EXPECT_EQ(titles(*browser), QStringList({"beta"}));

    browser->filterField()->clear();
    typeFilter(*browser, "zzz");
    EXPECT_TRUE(browser->rows().empty());
    // A filter without matches shows the same text as an empty history.
    EXPECT_TRUE(browser->showsEmptyText());
    auto* empty = browser->findChild<QLabel*>("sessionsEmpty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), "No past sessions yet.\nClose some tabs and they'll appear here.");
}

TEST_F(SessionBrowserTest, NoSessionsShowsTheEmptyTextInACompactPanel) {
    auto browser = open();
    EXPECT_TRUE(browser->showsEmptyText());
    EXPECT_EQ(browser->filterField()->placeholderText(), "Search past sessions...");
    // geometry() is relative to the parent, so it can be compared with the browser's own rect.
    const QRect panel = browser->panel()->geometry();
    EXPECT_EQ(panel.top(), SessionBrowser::kPanelTop);
    EXPECT_EQ(panel.width(), SessionBrowser::kPanelWidth);
    EXPECT_EQ(panel.center().x(), browser->rect().center().x());
    // Well under the 420 that 70 % of the height would allow: the panel shrinks to its content.
    EXPECT_LT(panel.height(), 300);
}

TEST_F(SessionBrowserTest, PanelIsAtMost70PercentHighAndScrolls) {
    // The index is used as the minute, so the count must stay below 60 for valid times.
    for (int i = 0; i < 40; ++i)
        addSession(QStringLiteral("s%1").arg(i), "/x", at(15, 9, i), at(15, 10, i));
    auto browser = open();
    EXPECT_EQ(browser->rows().size(), 40u);
    EXPECT_EQ(browser->panel()->height(), 420);  // 70 % of 600
    // The limit follows the new height at once, 70 % of 1000, and 40 rows are enough to fill it.
    browser->resize(900, 1000);
    EXPECT_EQ(browser->panel()->height(), 700);
}

TEST_F(SessionBrowserTest, EscapeAndClicksOutsideClose) {
    addSession("a", "/a", at(15, 9, 0), at(15, 9, 30));
    auto browser = open();
    // The point is in the panel's coordinates, close to its top edge.
    QTest::mouseClick(browser->panel(), Qt::LeftButton, {}, QPoint(300, 5));
    EXPECT_TRUE(events.isEmpty()) << "a click inside the panel does not close";
    QTest::mouseClick(browser.get(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(events, QStringList({"close"}));
    // The key goes to the filter field, so Escape must close from there too. The earlier close was
    // only logged, which is why a second one can follow.
    QTest::keyClick(browser->filterField(), Qt::Key_Escape);
    EXPECT_EQ(events, QStringList({"close", "close"}));
    EXPECT_TRUE(browser->filterField()->text().isEmpty());
}

}  // namespace
}  // namespace pellwyn::panels
