// The session and buffer operations against a real database file.
#include "store_test_support.h"

#include "core/store/store_worker.h"
#include "core/text/ansi_strip.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace pellwyn::store {
namespace {

using testing::RawDb;
using testing::Sync;

// SetUp opens the store on a new file for each test, and a failure there keeps the test body from
// running. The directory is declared before the store, so it is removed after the store has let go
// of the file.
class OperationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const InitResult r = sync.init(path());
        ASSERT_TRUE(r.ok) << r.error.toStdString();
    }
    QString path() const { return tmp.filePath(QStringLiteral("pellwyn.db")); }

    // Issues n saves without waiting and waits for the last one.
    void saveMany(int n, const std::function<QString(int)>& output,
                  std::optional<qint64> session = std::nullopt) {
        // n has to be at least 1: with 0 the loop does nothing, yet the save after it would still
        // store "cmd -1". Records are stored in the order of the calls, so "cmd 0" is the oldest,
        // and the answer to the last save means that the ones before it are stored as well.
        for (int i = 0; i < n - 1; ++i)
            store.saveBuffer(QStringLiteral("cmd %1").arg(i), output(i), 0,
                             QDateTime::currentDateTime(), "/w", session);
        ASSERT_TRUE(sync.saveBuffer(QStringLiteral("cmd %1").arg(n - 1), output(n - 1), 0,
                                    QDateTime::currentDateTime(), "/w", session));
    }

    QTemporaryDir tmp;
    BufferStore store;
    Sync sync{store};
};

TEST_F(OperationsTest, CreateSessionWritesItsRowAndReturnsTheId) {
    // Taken before the call and compared with a second reading afterwards, so created_at is
    // bracketed without knowing its exact value.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const auto first = sync.createSession("Shell 1");
    const auto second = sync.createSession("Shell 2");
    ASSERT_TRUE(first && second);
    EXPECT_GT(*first, 0);
    // The file is new and nobody else writes to it, so the ids follow each other directly.
    EXPECT_EQ(*second, *first + 1);
    RawDb db(path());
    const auto rows = db.rows(QStringLiteral("SELECT title, cwd, git_branch, created_at, "
                                             "ended_at, active FROM sessions WHERE id = %1")
                                  .arg(*first));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "Shell 1");
    EXPECT_EQ(rows[0][1], "");
    EXPECT_EQ(rows[0][2], "");
    EXPECT_GE(rows[0][3].toLongLong(), before);
    EXPECT_LE(rows[0][3].toLongLong(), QDateTime::currentMSecsSinceEpoch());
    // An open session has no end time; closing it fills this column.
    EXPECT_TRUE(rows[0][4].isNull());
    EXPECT_EQ(rows[0][5], qlonglong(1));
}

TEST_F(OperationsTest, UpdateSessionSetsTitleOnlyWhenGiven) {
    const qint64 id = *sync.createSession("Shell 1");
    const qint64 other = *sync.createSession("Shell 2");
    // The steps run one after another on the same session, so the second one expects the title
    // that the first one left. An absent title means "leave it", while an empty one is written.
    const struct {
        QString cwd;
        std::optional<QString> title;
        QString expectedTitle;
    } steps[] = {
        {"/home/u/proj", QString("vim notes.txt"), "vim notes.txt"},
        {"/tmp", std::nullopt, "vim notes.txt"},  // directory only: the title stays
        {"/srv", QString(""), ""},                // an empty title is still a title
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(sync.updateSession(id, step.cwd, step.title));
        const auto rows = RawDb(path()).rows(
            QStringLiteral("SELECT title, cwd, git_branch FROM sessions WHERE id = %1").arg(id));
        EXPECT_EQ(rows.at(0), (QVariantList{step.expectedTitle, step.cwd, ""}));
    }
    // The second session was never updated and must still hold what it was created with, which
    // shows that the update is limited to one id.
    EXPECT_EQ(RawDb(path()).rows(
                  QStringLiteral("SELECT title, cwd FROM sessions WHERE id = %1").arg(other)),
              (std::vector<QVariantList>{{"Shell 2", ""}}));
    // Texts that look like SQL are stored as they are.
    const QString hostile = "x', active = 7 --";
    ASSERT_TRUE(sync.updateSession(id, hostile, hostile));
    EXPECT_EQ(RawDb(path()).rows(
                  QStringLiteral("SELECT title, cwd, active FROM sessions WHERE id = %1").arg(id)),
              (std::vector<QVariantList>{{hostile, hostile, qlonglong(1)}}));
}

TEST_F(OperationsTest, CloseSessionEndsItAndAgainMovesTheEnd) {
    const qint64 id = *sync.createSession("Shell 1");
    ASSERT_TRUE(sync.closeSession(id));
    // This connection stays open across the second close, and its later query still sees the new
    // end time.
    RawDb db(path());
    const auto first =
        db.rows(QStringLiteral("SELECT active, ended_at FROM sessions WHERE id = %1").arg(id));
    EXPECT_EQ(first.at(0)[0], qlonglong(0));
    ASSERT_FALSE(first.at(0)[1].isNull());
    // The second end is later on the clock.
    const qint64 firstEnd = first.at(0)[1].toLongLong();
    while (QDateTime::currentMSecsSinceEpoch() <= firstEnd) QThread::yieldCurrentThread();
    // The loop above has moved the clock past the first end. Without it both calls could fall into
    // the same millisecond, and the strict comparison below would fail now and then. Closing a
    // closed session is no error; it writes a later end.
    ASSERT_TRUE(sync.closeSession(id));
    EXPECT_GT(db.integer(QStringLiteral("SELECT ended_at FROM sessions WHERE id = %1").arg(id)),
              first.at(0)[1].toLongLong());
    const auto sessions = sync.sessions();
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_FALSE(sessions->front().isActive);
    ASSERT_TRUE(sessions->front().endedAt);
}

TEST_F(OperationsTest, SaveBufferStoresOneStrippedRow) {
    const qint64 session = *sync.createSession("Shell 1");
    // A start 1.5 seconds in the past makes the expected duration clearly different from zero.
    const QDateTime start = QDateTime::currentDateTime().addMSecs(-1500);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(sync.saveBuffer("\x1B[1mmake\x1B[0m", "\x1B[31merror\x1B[0m: missing ;\r\nline 2",
                                2, start, "/home/u/proj", session));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const auto rows = RawDb(path()).rows(
        "SELECT session_id, command, output, exit_code, start_time, duration_ms, cwd FROM buffers");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], session);
    EXPECT_EQ(rows[0][1], "make");
    // Just the escape sequences go; the carriage return and line feed are part of the output and
    // stay.
    EXPECT_EQ(rows[0][2], "error: missing ;\r\nline 2");
    EXPECT_EQ(rows[0][3], qlonglong(2));
    EXPECT_EQ(rows[0][4], start.toMSecsSinceEpoch());
    // Measured from the start to the call, which happened between `before` and `after`.
    EXPECT_GE(rows[0][5].toLongLong(), before - start.toMSecsSinceEpoch());
    // For example, with the start at 0, before at 1501 and after at 1509, the stored duration has
    // to lie between 1501 and 1509 milliseconds.
    EXPECT_LE(rows[0][5].toLongLong(), after - start.toMSecsSinceEpoch());
    EXPECT_EQ(rows[0][6], "/home/u/proj");
    // A word that sat inside colour codes is found as plain text.
    const auto found = sync.search("error");
    ASSERT_TRUE(found);
    // With the colour codes left in, the index would have seen "31merror" as one word, and a
    // search for "error" would have found nothing.
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().sessionId, session);
}

TEST_F(OperationsTest, LargeOutputIsStoredWhole) {
    QString big;
    // Each line carries its own colour codes, so stripping has to work through the whole text and
    // not just its start.
    for (int i = 0; i < 20000; ++i) big += QStringLiteral("line %1 \x1B[32mok\x1B[0m\n").arg(i);
    ASSERT_TRUE(sync.saveBuffer("seq", big));
    // A blank query lists the latest records, which is how tests here read back a record without
    // searching for a word in it.
    const auto latest = sync.search("   ");
    ASSERT_EQ(latest->size(), 1u);
    // Compared with the result of stripAnsi itself, so this checks that nothing is lost in
    // storage, not the stripping.
    EXPECT_EQ(latest->front().output, text::stripAnsi(big));
    // The number 19999 stands in the last line, so the index reaches the end of the output.
    EXPECT_EQ(sync.search("19999")->size(), 1u);
}

TEST_F(OperationsTest, OutputInPiecesIsJoinedStrippedAndCountedUntilStored) {
    // Pieces split a colour sequence and a multi-byte character between them.
    const QByteArrayList pieces = {"one \x1B[3", "1mred\x1B[0m caf\xC3", "\xA9 two"};
    // The pieces have to be joined before they are decoded and stripped. The first ends in the
    // middle of the sequence that "1m" completes, and the second ends in 0xC3, half of the two
    // bytes C3 A9 for é. Treated one by one, they would leave "1m" in the text and broken
    // characters around the cut.
    store.saveBufferUtf8("pieces", pieces, 0, QDateTime::currentDateTime(), "/w", std::nullopt);
    // This save has no callback, so the test waits for the worker to run out of work instead.
    ASSERT_TRUE(store.waitForIdle(5000));
    EXPECT_EQ(store.backlogBytes(), 0);
    const auto latest = sync.search("   ");
    ASSERT_EQ(latest->size(), 1u);
    EXPECT_EQ(latest->front().output, QString::fromUtf8("one red caf\u00e9 two"));
}

TEST_F(OperationsTest, BacklogCountsQueuedOutputUntilItIsStored) {
    const QByteArray chunk(64 * 1024, 'z');
    qint64 peak = 0;
    // The worker stores records while the loop is still queueing more, so the peak depends on
    // timing. What holds in any case is that it is above zero and no more than everything queued:
    // 40 times two chunks of 65536 bytes, 5242880 in all.
    for (int i = 0; i < 40; ++i) {
        store.saveBufferUtf8("c", {chunk, chunk}, 0, QDateTime::currentDateTime(), "/w",
                             std::nullopt);
        peak = std::max(peak, store.backlogBytes());
    }
    EXPECT_GT(peak, 0);
    EXPECT_LE(peak, 40 * 2 * chunk.size());
    ASSERT_TRUE(store.waitForIdle(20000));
    // Each amount added on queueing has to be taken off again after storing; a remainder here
    // would grow over time and in the end look like an overflow.
    EXPECT_EQ(store.backlogBytes(), 0);
    EXPECT_FALSE(store.isOverflowing());
    EXPECT_EQ(sync.search("   ")->size(), 40u);
}

TEST_F(OperationsTest, BuffersWithoutSessionAreStoredWithNullAndBelongToNoSession) {
    const qint64 session = *sync.createSession("Shell 1");
    ASSERT_TRUE(
        sync.saveBuffer("orphan", "out", 0, QDateTime::currentDateTime(), "/", std::nullopt));
    ASSERT_TRUE(sync.saveBuffer("mine", "out", 0, QDateTime::currentDateTime(), "/", session));
    // A missing session is stored as NULL, not as 0 or -1, so it cannot be taken for the id of a
    // session.
    EXPECT_EQ(RawDb(path()).integer("SELECT count(*) FROM buffers WHERE session_id IS NULL"), 1);
    const auto own = sync.sessionBuffers(session);
    ASSERT_EQ(own->size(), 1u);
    EXPECT_EQ(own->front().command, "mine");
    const auto sessions = sync.sessions();
    ASSERT_EQ(sessions->size(), 1u);
    // The count covers the records of the session alone; the orphan is not in it.
    EXPECT_EQ(sessions->front().commandCount, 1);
}

TEST_F(OperationsTest, SessionBuffersAreOrderedByStartTime) {
    const qint64 session = *sync.createSession("Shell 1");
    // One reading of the clock serves all three records, so their distances of 30 seconds are
    // exact.
    const QDateTime now = QDateTime::currentDateTime();
    // Stored out of order: the list follows the start times, not the insertion.
    ASSERT_TRUE(sync.saveBuffer("second", "", 0, now.addSecs(-60), "/", session));
    ASSERT_TRUE(sync.saveBuffer("third", "", 0, now.addSecs(-30), "/", session));
    ASSERT_TRUE(sync.saveBuffer("first", "", 0, now.addSecs(-90), "/", session));
    const auto list = sync.sessionBuffers(session);
    ASSERT_TRUE(list);
    QStringList commands;
    for (const auto& r : *list) commands << r.command;
    EXPECT_EQ(commands, (QStringList{"first", "second", "third"}));
    // An id that does not exist gives an empty list and no error.
    EXPECT_TRUE(sync.sessionBuffers(session + 100)->empty());
    // The latest command of a session is the one with the greatest start time.
    EXPECT_EQ(sync.sessions()->front().lastCommand, "third");
}

TEST_F(OperationsTest, SearchReturnsTheFiftyNewestMatchesNewestFirst) {
    // One output in four is "unrelated", which leaves 20 of those and 60 with the word "needle",
    // more than the 50 a search returns.
    saveMany(80, [](int i) {
        return i % 4 == 3 ? QStringLiteral("unrelated %1").arg(i)
                          : QStringLiteral("needle %1").arg(i);
    });
    const auto matches = sync.search("needle");
    ASSERT_TRUE(matches);
    ASSERT_EQ(matches->size(), 50u);  // 60 outputs contain the word
    // Record 79 is an unrelated one, as 79 % 4 is 3, so the newest match is 78.
    EXPECT_EQ(matches->front().command, "cmd 78");
    // Strictly falling ids prove both the order and that no record comes twice.
    for (size_t i = 1; i < matches->size(); ++i) EXPECT_GT((*matches)[i - 1].id, (*matches)[i].id);
    for (const auto& r : *matches) EXPECT_TRUE(r.output.startsWith("needle"));

    // Blank text means no filter: the latest 50 of the 80 records, from 79 down to 30.
    for (const QString blank : {"", "   ", "\t"}) {
        const auto latest = sync.search(blank);
        ASSERT_TRUE(latest);
        ASSERT_EQ(latest->size(), 50u);
        EXPECT_EQ(latest->front().command, "cmd 79");
        EXPECT_EQ(latest->back().command, "cmd 30");
    }
}

TEST_F(OperationsTest, SearchCountAgreesWithSearchWithoutReadingOutputs) {
    // An empty file gives a count of 0 and no error.
    EXPECT_EQ(*sync.searchCount(""), 0);
    saveMany(80, [](int i) {
        return i % 4 == 3 ? QStringLiteral("unrelated %1").arg(i)
                          : QStringLiteral("needle %1").arg(i);
    });
    ASSERT_TRUE(sync.saveBuffer("rare", "haystack only once"));
    // The queries cover both sides of the limit: "needle" has 60 matches and is counted as 50,
    // "unrelated" has 20 and "haystack" one. The count must stop where the search stops, or the
    // two would disagree.
    for (const QString q : {"", "  ", "needle", "unrelated", "haystack", "absent"}) {
        const auto count = sync.searchCount(q);
        const auto found = sync.search(q);
        ASSERT_TRUE(count) << q.toStdString();
        ASSERT_TRUE(found) << q.toStdString();
        EXPECT_EQ(*count, int(found->size())) << q.toStdString();
    }
    // There are 81 records by now, but the count has the same limit as the search.
    EXPECT_EQ(*sync.searchCount(""), 50);
    EXPECT_EQ(*sync.searchCount("unrelated"), 20);
    // An invalid full-text query fails like search does.
    EXPECT_FALSE(sync.searchCount("\"unbalanced"));
}

TEST_F(OperationsTest, SearchCommandsAgreesWithSearchWithoutOutputs) {
    saveMany(80, [](int i) {
        return i % 4 == 3 ? QStringLiteral("unrelated %1").arg(i)
                          : QStringLiteral("needle %1").arg(i);
    });
    ASSERT_TRUE(sync.saveBuffer("git status", "On branch main"));
    // Blank, limited, rare and absent queries, so that both calls are compared on each path: the
    // latest records, a full list, a short one and an empty one.
    for (const QString q : {"", "  ", "needle", "unrelated", "branch", "git status", "absent"}) {
        const auto light = sync.searchCommands(q);
        const auto full = sync.search(q);
        ASSERT_TRUE(light) << q.toStdString();
        ASSERT_TRUE(full) << q.toStdString();
        // Has to be fatal, since the loop below uses the index of one list on the other.
        ASSERT_EQ(light->size(), full->size()) << q.toStdString();
        for (size_t i = 0; i < light->size(); ++i) {
            EXPECT_EQ((*light)[i].id, (*full)[i].id) << q.toStdString();
            EXPECT_EQ((*light)[i].command, (*full)[i].command) << q.toStdString();
            // The output is left empty on purpose in this lighter call; a caller that needs it has
            // to use search().
            EXPECT_TRUE((*light)[i].output.isEmpty()) << q.toStdString();
        }
    }
    EXPECT_FALSE(sync.searchCommands("ls -la"));  // not a valid full-text query, like search
}

TEST_F(OperationsTest, SearchMatchesWholeTokensAndPrefixes) {
    ASSERT_TRUE(sync.saveBuffer("git status", "On branch main"));
    ASSERT_TRUE(sync.saveBuffer("open", "see https://github.com/x"));
    ASSERT_TRUE(sync.saveBuffer("echo", "Deploying GIT builds"));
    // The query is passed on in full-text syntax, unlike in findHistory(), where typed words are
    // quoted. Commands and outputs are both searched: "git" meets the command of the first record
    // and the output of the third, but not "github", which is a different word. The star widens it
    // to "github", and NOT status then leaves just "echo".
    const struct {
        QString query;
        QStringList commands;  // newest first
    } cases[] = {
        {"git", {"echo", "git status"}},           // whole token, any case, not github
        {"git*", {"echo", "open", "git status"}},  // prefix
        {"branch main", {"git status"}},           // every word must occur
        {"\"branch main\"", {"git status"}},       // phrase
        {"\"main branch\"", {}},
        {"git NOT status", {"echo"}},
        {"github OR branch", {"open", "git status"}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        const auto found = sync.search(c.query);
        ASSERT_TRUE(found) << c.query.toStdString() << ": " << found.error.toStdString();
        QStringList commands;
        for (const auto& r : *found) commands << r.command;
        EXPECT_EQ(commands, c.commands) << c.query.toStdString();
    }
}

TEST_F(OperationsTest, InvalidFullTextQueryFailsOnlyThatCall) {
    ASSERT_TRUE(sync.createSession("Shell 1"));
    ASSERT_TRUE(sync.saveBuffer("ls", "alpha beta"));
    // Each of these breaks the full-text syntax in its own way: an open quote, punctuation outside
    // quotes, or an operator without operands.
    for (const QString bad : {"\"unbalanced", "a.b", "a:b", "x/y", "my-project", "AND", "50%",
                              "'; DROP TABLE buffers; --"}) {
        // The failure has to come back as an error with a text, since an empty list would look
        // like a search without matches.
        const auto r = sync.search(bad);
        EXPECT_FALSE(r) << bad.toStdString();
        EXPECT_FALSE(r.error.isEmpty()) << bad.toStdString();
        // The filtered session list fails as a whole, although LIKE alone would have run.
        const auto s = sync.sessions(bad);
        EXPECT_FALSE(s) << bad.toStdString();
    }
    // The store is unharmed.
    ASSERT_TRUE(sync.saveBuffer("pwd", "gamma"));
    EXPECT_EQ(sync.search("alpha")->size(), 1u);
    EXPECT_EQ(sync.search("gamma")->size(), 1u);
    // Both records are there, so the query with DROP TABLE in it was never run as a statement.
    EXPECT_EQ(RawDb(path()).integer("SELECT count(*) FROM buffers"), 2);
}

TEST_F(OperationsTest, AllSessionsNewestFirstAtMostOneHundred) {
    // 104 sessions without waiting and one waited for make 105, five more than the list returns.
    for (int i = 0; i < 104; ++i) store.createSession(QStringLiteral("Shell %1").arg(i));
    ASSERT_TRUE(sync.createSession("Shell 104"));
    // created_at can tie within a millisecond; order strictly by giving each a distinct time.
    RawDb(path()).exec("UPDATE sessions SET created_at = 1700000000000 + id * 1000");
    // No filter, an empty one and one of spaces all have to mean the whole list.
    for (const std::optional<QString>& blank :
         {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>("  ")}) {
        const auto list = sync.sessions(blank);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 100u);
        EXPECT_EQ(list->front().title, "Shell 104");
        // 105 sessions cut to the newest 100 leave out "Shell 0" to "Shell 4".
        EXPECT_EQ(list->back().title, "Shell 5");
        EXPECT_EQ(list->front().commandCount, 0);
        // A session without commands has an empty last command and a count of 0, and is still
        // listed.
        EXPECT_EQ(list->front().lastCommand, "");
    }
}

TEST_F(OperationsTest, AllSessionsFilter) {
    // Each session can be met through one field alone: title, directory, a title with a percent
    // sign, a command with its output, or a branch.
    const qint64 abc = *sync.createSession("abc");
    const qint64 proj = *sync.createSession("Shell 2");
    const qint64 pct = *sync.createSession("50% done");
    const qint64 cmd = *sync.createSession("Shell 4");
    const qint64 branch = *sync.createSession("Shell 5");
    ASSERT_TRUE(sync.updateSession(proj, "/home/u/myproject/src"));
    ASSERT_TRUE(sync.saveBuffer("cargo test", "running 12 tests", 0, QDateTime::currentDateTime(),
                                "/", cmd));
    // The branch is written directly to the file, because a session is created with an empty one
    // and updateSession() takes no branch. The second statement gives each session its own
    // creation time, so that the order is fixed.
    RawDb(path()).exec(QStringLiteral("UPDATE sessions SET git_branch = 'feature-x' WHERE id = %1; "
                                      "UPDATE sessions SET created_at = 1700000000000 + id")
                           .arg(branch));
    // A filter is used twice, as a LIKE pattern on the fields of the session and as a full-text
    // query on its records, and a match in either is enough. It must be valid for both, which is
    // why the title "50% done" is looked up with "50": the percent sign would make the full-text
    // query fail.
    const struct {
        QString query;
        std::vector<qint64> ids;  // newest first
    } cases[] = {
        {"proj", {proj}},                         // directory contains it
        {"ABC", {abc}},                           // LIKE ignores ASCII case
        {"a_c", {abc}},                           // "_" is a LIKE wildcard
        {"50", {pct}},         {"cargo", {cmd}},  // full-text match on a command
        {"tests", {cmd}},                         // or an output
        {"feature", {branch}},                    // branch
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        const auto list = sync.sessions(c.query);
        ASSERT_TRUE(list) << c.query.toStdString() << ": " << list.error.toStdString();
        std::vector<qint64> ids;
        for (const auto& s : *list) ids.push_back(s.id);
        EXPECT_EQ(ids, c.ids) << c.query.toStdString();
    }
    // The count and last command describe the session that was met by its record.
    const auto withCommand = sync.sessions(QString("cargo"));
    EXPECT_EQ(withCommand->front().commandCount, 1);
    EXPECT_EQ(withCommand->front().lastCommand, "cargo test");
}

// The filter remembers which session each buffer belongs to between calls; what is stored after
// one filter (by this store or by another connection to the file) must count in the next.
TEST_F(OperationsTest, AllSessionsFilterSeesBuffersAddedSinceTheLastFilter) {
    const qint64 first = *sync.createSession("Shell 1");
    const qint64 second = *sync.createSession("Shell 2");
    const qint64 third = *sync.createSession("Shell 3");
    // Creation times that grow with the id make the third session the newest in each list below.
    RawDb(path()).exec("UPDATE sessions SET created_at = 1700000000000 + id");
    ASSERT_TRUE(
        sync.saveBuffer("make", "linker error", 1, QDateTime::currentDateTime(), "/", first));
    // This record matches "error" too, but has no session to contribute, so it must not add an
    // entry to the list.
    ASSERT_TRUE(sync.saveBuffer("ls", "error.log", 0, QDateTime::currentDateTime(), "/",
                                std::nullopt));  // belongs to no session
    // Returns just the ids, in list order. A failed call is recorded and gives an empty list, so
    // the comparison after it fails too instead of reading a missing value.
    auto ids = [&](const QString& query) {
        std::vector<qint64> out;
        const auto list = sync.sessions(query);
        EXPECT_TRUE(list) << query.toStdString() << ": " << list.error.toStdString();
        if (list)
            for (const auto& s : *list) out.push_back(s.id);
        return out;
    };
    EXPECT_EQ(ids("error"), std::vector<qint64>{first});

    // Stored after the first filter ran, so a mapping kept from that call does not have it yet.
    ASSERT_TRUE(sync.saveBuffer("cc", "error: x", 1, QDateTime::currentDateTime(), "/", second));
    EXPECT_EQ(ids("error"), (std::vector<qint64>{second, first}));

    // Inserted through another connection, so the store gets no notice of it and has to find the
    // row in the file.
    RawDb(path()).exec(QStringLiteral("INSERT INTO buffers (session_id, command, output) "
                                      "VALUES (%1, 'tail', 'an error again')")
                           .arg(third));
    EXPECT_EQ(ids("error"), (std::vector<qint64>{third, second, first}));
    // The record known since the first filter is still assigned to its session after the later
    // ones were added.
    EXPECT_EQ(ids("linker"), std::vector<qint64>{first});

    // An invalid full-text query fails the call, and the next one still works.
    EXPECT_FALSE(sync.sessions(QString("\"bad")));
    EXPECT_EQ(ids("again"), std::vector<qint64>{third});
}

TEST_F(OperationsTest, AnswersArriveInCallOrderAndSeeEarlierWrites) {
    // Each callback appends its own entry, so the final list shows both the order of the answers
    // and what each call saw. Nothing here waits until the last search.
    std::vector<QString> order;
    const qint64 session = *sync.createSession("Shell 1");
    store.saveBuffer("first", "marker", 0, QDateTime::currentDateTime(), "/", session,
                     [&](const StoreStatus& s) { order.push_back(s ? "save1" : "save1 failed"); });
    // Has to find one record: the save issued before it is visible, the one issued after it is
    // not.
    store.search("marker", [&](const auto& r) {
        order.push_back(QStringLiteral("search %1").arg(r ? int(r->size()) : -1));
    });
    // A failing call in the middle must take its place in the order and leave the calls after it
    // alone.
    store.search("\"bad", [&](const auto& r) { order.push_back(r ? "bad ok" : "bad failed"); });
    store.saveBuffer("second", "marker", 0, QDateTime::currentDateTime(), "/", session,
                     [&](const StoreStatus& s) { order.push_back(s ? "save2" : "save2 failed"); });
    store.getSessionBuffers(session, [&](const auto& r) {
        order.push_back(QStringLiteral("buffers %1").arg(r ? int(r->size()) : -1));
    });
    store.updateSession(session, "/x", std::nullopt,
                        [&](const StoreStatus&) { order.push_back("update"); });
    // Waiting for this last call brings in the answers of all the earlier ones, because they are
    // delivered in the order of the calls.
    const auto last = sync.search("marker");
    EXPECT_EQ(last->size(), 2u);
    EXPECT_EQ(order, (std::vector<QString>{"save1", "search 1", "bad failed", "save2", "buffers 2",
                                           "update"}));
}

TEST_F(OperationsTest, AnswerForADestroyedContextIsDropped) {
    bool called = false;
    auto* context = new QObject;
    // The context is deleted before the event loop runs again, so the answer is still on its way
    // when its receiver disappears.
    store.search(
        "", [&](const auto&) { called = true; }, context);
    delete context;
    ASSERT_TRUE(sync.search(""));  // everything issued before has been delivered by now
    EXPECT_FALSE(called);

    // The same call with a living context. Without this half, a store that never answered at all
    // would pass the test.
    QObject alive;
    store.search(
        "", [&](const auto&) { called = true; }, &alive);
    ASSERT_TRUE(sync.search(""));
    EXPECT_TRUE(called);
}

TEST_F(OperationsTest, AfterCloseEverythingAnswersAsWithoutDatabase) {
    const qint64 session = *sync.createSession("Shell 1");
    ASSERT_TRUE(sync.saveBuffer("ls", "out", 0, QDateTime::currentDateTime(), "/", session));
    ASSERT_TRUE(sync.close());
    EXPECT_FALSE(store.isOpen());
    // Without a database the call still succeeds and gives -1 as the id, so a caller has to check
    // the value and not just the result.
    EXPECT_EQ(*sync.createSession("Shell 2"), -1);
    // These writes report success although they store nothing; the file is checked for that below.
    EXPECT_TRUE(sync.updateSession(session, "/elsewhere", QString("renamed")));
    EXPECT_TRUE(sync.closeSession(session));
    EXPECT_TRUE(sync.saveBuffer("late", "out", 0, QDateTime::currentDateTime(), "/", session));
    EXPECT_TRUE(sync.search("")->empty());
    EXPECT_TRUE(sync.search("out")->empty());
    EXPECT_TRUE(sync.sessions()->empty());
    EXPECT_TRUE(sync.sessionBuffers(session)->empty());
    // Closing a second time is allowed and succeeds.
    EXPECT_TRUE(sync.close());
    EXPECT_FALSE(sync.init(path()).ok);  // a closed store stays closed

    RawDb db(path());
    EXPECT_EQ(db.integer("SELECT count(*) FROM sessions"), 1);
    // Title, directory and active flag are as they were before the close: the later calls did not
    // reach the file, and closing the store does not end its sessions.
    EXPECT_EQ(db.rows("SELECT title, cwd, active FROM sessions"),
              (std::vector<QVariantList>{{"Shell 1", "", qlonglong(1)}}));
    EXPECT_EQ(db.integer("SELECT count(*) FROM buffers"), 1);
}

TEST_F(OperationsTest, WritesIssuedBeforeCloseReachTheFile) {
    const qint64 session = *sync.createSession("Shell 1");
    const QString output = QString("x").repeated(50000);
    // 300 outputs of 50000 characters make 15 million, enough to have writes still waiting when
    // close() is called.
    for (int i = 0; i < 300; ++i)
        store.saveBuffer(QStringLiteral("cmd %1").arg(i), output, 0, QDateTime::currentDateTime(),
                         "/", session);
    // Queued behind the saves and before the close, so the active flag of 0 below shows that the
    // very last write got through too.
    store.closeSession(session);
    store.close();
    EXPECT_TRUE(store.waitForIdle(20000));
    RawDb db(path());
    EXPECT_EQ(db.integer("SELECT count(*) FROM buffers"), 300);
    EXPECT_EQ(db.integer("SELECT active FROM sessions"), 0);
}

#if defined(__linux__)
TEST(StoreWorkerPriority, StatementsRunBelowTheCallersPriority) {
    // History work must not compete with the terminal at equal priority.
    const auto niceOf = [] {
        // getpriority() can return -1 as a valid value, so errno has to be cleared before the call
        // and read after it. The -100 for a failure lies outside the range of nice values, -20 to
        // 19.
        errno = 0;
        // On Linux the nice value belongs to the single thread, so the thread id is passed where a
        // process id is usual.
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
        return errno == 0 ? nice : -100;
    };
    const int callerNice = niceOf();
    ASSERT_NE(callerNice, -100);
    StoreWorker worker;
    std::atomic<int> workerNice{-100};
    // The task runs on the thread of the worker, so niceOf() reads the value of that thread and
    // not of this one.
    worker.post([&](SqliteConnection&) { workerNice = niceOf(); });
    ASSERT_TRUE(worker.waitForIdle(5000));
    // 19 is the highest nice value, and the system cuts larger ones down to it. For a caller
    // already at 19, both sides are 19.
    EXPECT_EQ(workerNice.load(), std::min(callerNice + StoreWorker::kBackgroundNice, 19));
    EXPECT_EQ(niceOf(), callerNice) << "the caller's own priority must not change";
}
#endif

TEST(StoreWorkerShutdown, GivesUpAfterTheDrainLimitAndRunsNothingMore) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("worker.db");
    StoreWorker worker;
    std::atomic<bool> opened{false};
    worker.post([&](SqliteConnection& db) {
        // open() gives something that tests as true on failure, hence the negation. The table is
        // created here because the later writes insert into it.
        opened = !db.open(path) && db.run("CREATE TABLE t (x INTEGER)").ok;
    });
    ASSERT_TRUE(worker.waitForIdle(10000));
    ASSERT_TRUE(opened);

    // Held until the writes are queued, so that they make one group: a statement that never ends
    // by itself, then two plain ones, then a task.
    std::atomic<bool> queued{false};
    // Keeps the worker busy until everything below is queued. Without it the worker could take the
    // first write alone, and the two after it would not be in its group.
    worker.post([&](SqliteConnection&) {
        while (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::atomic<bool> endlessStarted{false};
    std::optional<SqlResult> endless;  // written on the worker, read after it has stopped
    std::atomic<int> laterWrites{0};
    std::atomic<bool> laterTask{false};
    // The recursive query has no end condition, so the count over it never finishes and the
    // statement can be stopped just from outside.
    worker.postWrite({[&](SqliteConnection& db) {
                          endlessStarted = true;
                          return db.run(
                              "INSERT INTO t SELECT count(*) FROM (WITH RECURSIVE c(x) AS "
                              "(SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c)");
                      },
                      [&](const SqlResult& r) { endless = r; }});
    // Their callbacks count the answers, so a 0 at the end means that neither of them was run and
    // reported.
    for (int i = 0; i < 2; ++i)
        worker.postWrite({[](SqliteConnection& db) { return db.run("INSERT INTO t VALUES (1)"); },
                          [&](const SqlResult&) { ++laterWrites; }});
    worker.post([&](SqliteConnection&) { laterTask = true; });
    // Releases the worker. The loop after it waits until the endless statement has begun, so that
    // the shutdown meets it in the middle and not before its start.
    queued = true;
    while (!endlessStarted) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    QElapsedTimer clock;
    clock.start();
    worker.shutdown(200);  // returns: the endless statement is interrupted
    // The worker is given the whole limit to finish by itself before it is interrupted, so the
    // call cannot return sooner.
    EXPECT_GE(clock.elapsed(), 200);
    // Reading this without a lock is fine here, because shutdown() has ended the worker that wrote
    // it.
    ASSERT_TRUE(endless.has_value());
    EXPECT_FALSE(endless->ok);
    EXPECT_TRUE(endless->error.contains("interrupt")) << endless->error.toStdString();
    EXPECT_EQ(laterWrites.load(), 0) << "writes of the group ran after the give-up";
    EXPECT_FALSE(laterTask.load());
    // The interrupted insert leaves no row, and the two plain ones did not run.
    EXPECT_EQ(RawDb(path).integer("SELECT count(*) FROM t"), 0);
    worker.post([&](SqliteConnection&) { laterTask = true; });  // ignored once stopped
    EXPECT_FALSE(laterTask.load());
}

// Writes that fail after a good open: another program holds the file past the busy timeout.
TEST(StoreWriteFailures, AreReportedCountedAndAnnouncedAndTheStoreRecovers) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("pellwyn.db");
    BufferStore store;
    Sync sync{store};
    ASSERT_TRUE(sync.init(path).ok);
    const qint64 session = *sync.createSession("Shell 1");
    std::vector<QString> announced;
    // Signals are collected in lists and counters, so the test can check how often each one came
    // as well as its content.
    QObject::connect(&store, &BufferStore::writeFailed,
                     [&](const QString& error) { announced.push_back(error); });
    int savedAnnounced = 0;  // only stored records are announced as saved
    QObject::connect(&store, &BufferStore::bufferSaved, [&] { ++savedAnnounced; });
    int recovered = 0;
    QObject::connect(&store, &BufferStore::writesRecovered, [&] { ++recovered; });

    RawDb other(path);
    // Holds the file against the store. Each write below blocks until its busy timeout is over and
    // then fails with the "locked" text of SQLite.
    other.exec("BEGIN EXCLUSIVE");
    const StoreStatus saved = sync.saveBuffer("lost", "output");
    EXPECT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error.contains("locked")) << saved.error.toStdString();
    const StoreStatus updated = sync.updateSession(session, "/tmp");
    EXPECT_FALSE(updated.ok());
    // Both kinds of write, a record and a session update, go into the same counter.
    EXPECT_EQ(store.failedWrites(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return announced.size() == 2; }, 10000));
    // The signal carries the same text that the caller got, in the order of the failed calls.
    EXPECT_EQ(announced[0], saved.error);
    EXPECT_EQ(announced[1], updated.error);
    EXPECT_EQ(savedAnnounced, 0);
    other.exec("COMMIT");

    // Once the file is free again, writes go through and nothing more is counted.
    ASSERT_TRUE(sync.saveBuffer("kept", "output").ok());
    // The counter is a total: it does not go back to zero when writing works again.
    EXPECT_EQ(store.failedWrites(), 2);
    const auto found = sync.search("");
    ASSERT_TRUE(found);
    // One record and no more: the failed save of "lost" was reported and is not made up for later.
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().command, "kept");
    EXPECT_EQ(announced.size(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return savedAnnounced == 1; }, 10000)) << savedAnnounced;
    ASSERT_TRUE(QTest::qWaitFor([&] { return recovered == 1; }, 10000)) << recovered;
    ASSERT_TRUE(sync.saveBuffer("kept too", "output").ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return savedAnnounced == 2; }, 10000)) << savedAnnounced;
    EXPECT_EQ(recovered, 1);  // announced once, when the failures ended
}

// The database file is deleted while the store runs: the next write notices (the file at the path
// is no longer the one opened), announces it and records into a new file at the same path.
TEST(StoreRemovedFile, IsNoticedAtTheNextWriteAndANewFileTakesTheRecords) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("pellwyn.db");
    BufferStore store;
    Sync sync{store};
    ASSERT_TRUE(sync.init(path).ok);
    ASSERT_TRUE(sync.saveBuffer("before", "output").ok());
    // Keeps both arguments of the signal: whether recording goes on, and the error text if it does
    // not.
    std::vector<std::pair<bool, QString>> removed;
    QObject::connect(&store, &BufferStore::fileRemoved, [&](bool recording, const QString& error) {
        removed.emplace_back(recording, error);
    });
    const qint64 first = *sync.createSession("Shell 1");
    ASSERT_TRUE(
        sync.saveBuffer("still", "the same file", 0, QDateTime::currentDateTime(), "/tmp", first)
            .ok());
    // Makes the filter remember records of this file, so that the check after the removal can show
    // that this memory was dropped.
    ASSERT_EQ(sync.sessions("still")->size(), 1u);  // the session filter has read this file

    // The store still has the file open at this point. Where the system refuses to remove an open
    // file, the test ends here.
    ASSERT_TRUE(QFile::remove(path));
    const qint64 session = *sync.createSession("Shell 2");
    // The session that runs into the removal is itself created in the new file and gets a real id,
    // not the -1 of a store without a database.
    EXPECT_GT(session, 0);
    ASSERT_TRUE(
        sync.saveBuffer("after", "output", 0, QDateTime::currentDateTime(), "/tmp", session).ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !removed.empty(); }, 10000));
    ASSERT_EQ(removed.size(), 1u);
    // True means that recording goes on, in the new file.
    EXPECT_TRUE(removed[0].first) << removed[0].second.toStdString();
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(RawDb(path).integer("SELECT count(*) FROM buffers WHERE command = 'after'"), 1);
    // The new file starts empty: "before" and "still" went with the old one, and just the record
    // saved after the removal is there.
    EXPECT_EQ(RawDb(path).integer("SELECT count(*) FROM buffers"), 1);
    EXPECT_EQ(RawDb(path).integer("SELECT count(*) FROM sessions"), 1);
    // The session filter reads the new file from its start.
    const auto found = sync.sessions("after");
    // Ids begin again in a new file, so a mapping from record to session kept from the old file
    // could point to the wrong session or hide the new records.
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().id, session);
    ASSERT_TRUE(sync.saveBuffer("later", "output").ok());
    EXPECT_EQ(RawDb(path).integer("SELECT count(*) FROM buffers"), 2);
    // One removal is announced once, and the later save does not repeat it.
    EXPECT_EQ(removed.size(), 1u);

    // A closed store opens nothing at a later write.
    sync.close();
    ASSERT_TRUE(QFile::remove(path));
    // Its result is not checked, because what matters is that no file appears at the path.
    sync.saveBuffer("after close", "output");
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(StoreLifetime, DestroyingTheStoreFinishesIssuedWrites) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("pellwyn.db");
    {
        // The block ends the life of the store while saves may still be queued. No event loop runs
        // in between, so the destructor itself has to see to it that they are written before the
        // file is read below.
        BufferStore store;
        ASSERT_TRUE(Sync{store}.init(path).ok);
        for (int i = 0; i < 100; ++i)
            store.saveBuffer(QStringLiteral("cmd %1").arg(i), "out", 0,
                             QDateTime::currentDateTime(), "/", std::nullopt);
    }
    EXPECT_EQ(RawDb(path).integer("SELECT count(*) FROM buffers"), 100);
}

TEST(StoreLifetime, BeforeInitHasFinishedEverythingAnswersAsWithoutDatabase) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("pellwyn.db");
    BufferStore store;
    Sync sync{store};
    // Calls before init() are answered, not held back: ids come as -1, writes report success and
    // lists are empty.
    EXPECT_EQ(*sync.createSession("Shell 1"), -1);
    EXPECT_TRUE(sync.saveBuffer("ls", "out"));
    EXPECT_TRUE(sync.search("")->empty());
    EXPECT_TRUE(sync.sessions()->empty());
    EXPECT_TRUE(sync.sessionBuffers(1)->empty());
    EXPECT_TRUE(sync.updateSession(1, "/x"));
    EXPECT_TRUE(sync.closeSession(1));
    // None of the calls above may create the file; that is left to init().
    EXPECT_FALSE(QFileInfo::exists(path));

    // Called right after init, before its answer: still no database, and the answers keep order.
    std::vector<QString> order;
    store.init(path, [&](const InitResult& r) { order.push_back(r.ok ? "init" : "init failed"); });
    // Gives -2 for a failed result, to tell it from the -1 that a store without a database gives
    // as a success.
    store.createSession("Shell 1", [&](const StoreResult<qint64>& r) {
        order.push_back(QStringLiteral("id %1").arg(r ? *r : -2));
    });
    // Also issued before the answer to init() has been delivered, so it still counts as a call
    // without a database. Waiting for it is what lets that answer in.
    EXPECT_EQ(*sync.createSession("Shell 2"), -1);
    EXPECT_EQ(order, (std::vector<QString>{"init", "id -1"}));
    // Neither "Shell 1" nor "Shell 2" was kept for later: calls made too early are dropped, not
    // caught up on.
    EXPECT_EQ(RawDb(path).integer("SELECT count(*) FROM sessions"), 0);
    // The answer to init() has arrived by now, so the same call gives a real id.
    EXPECT_GT(*sync.createSession("Shell 3"), 0);
}

}  // namespace
}  // namespace pellwyn::store
