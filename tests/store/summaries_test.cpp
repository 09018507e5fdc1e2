// Summaries for the search overlay and the session browser: the same records as the full
// operations, with only the first 2000 characters of each output.
#include "store_test_support.h"

#include <QTemporaryDir>

namespace pellwyn::store {
namespace {

using testing::await;
using testing::RawDb;
using testing::Sync;

using Summaries = StoreResult<std::vector<BufferSummary>>;

// Gives each test a new database in its own temporary directory, so record counts and positions
// start from nothing.
class SummariesTest : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running on a store that did not open.
    void SetUp() override {
        const InitResult r = sync.init(path());
        ASSERT_TRUE(r.ok) << r.error.toStdString();
    }
    QString path() const { return tmp.filePath(QStringLiteral("pellwyn.db")); }

    Summaries searchSummaries(const QString& query) {
        return *await<Summaries>([&](auto cb) { store.searchSummaries(query, cb); });
    }
    Summaries sessionSummaries(qint64 id) {
        return *await<Summaries>([&](auto cb) { store.sessionSummaries(id, cb); });
    }

    // The order of these members matters: sync refers to store, so store comes first, and tmp
    // precedes both so that the directory is removed only after the store is destroyed.
    QTemporaryDir tmp;
    BufferStore store;
    Sync sync{store};
};

// Runs each query through both operations and compares the results index by index, so a difference
// in order fails as well as a difference in content.
TEST_F(SummariesTest, SameMatchesAndOrderAsSearch) {
    // 70 records: "alpha" in every other output, "beta" in every third command, so some queries
    // have more than 50 matches.
    for (int i = 0; i < 70; ++i) {
        // Commands exist for i = 0, 3, ... 69, which is 24 of the 70 records; the others are saved
        // with a null command.
        const QString command = i % 3 == 0 ? QStringLiteral("beta %1").arg(i) : QString();
        const QString output = (i % 2 == 0 ? QStringLiteral("alpha gamma%1\n") : QString()) +
                               QStringLiteral("line %1").arg(i);
        // No callback is passed, so the loop does not wait for each save; the first wait is on the
        // "last" record below.
        store.saveBuffer(command, output, i % 5, QDateTime::currentDateTime(), "/w", std::nullopt);
    }
    ASSERT_TRUE(sync.saveBuffer("last", "alphabet"));
    for (const QString query : {"", "   ", "alpha", "beta", "alph*", "alpha beta", "\"line 4\"",
                                "gamma12 OR gamma14", "nothing"}) {
        SCOPED_TRACE(query.toStdString());
        const auto full = sync.search(query);
        const auto brief = searchSummaries(query);
        ASSERT_TRUE(full && brief) << brief.error.toStdString();
        // Must stop the test on a mismatch, because the loop indexes both lists by the size of the
        // full one.
        ASSERT_EQ(brief->size(), full->size());
        for (size_t i = 0; i < full->size(); ++i) {
            const BufferRecord& f = (*full)[i];
            const BufferSummary& b = (*brief)[i];
            EXPECT_EQ(b.id, f.id);
            EXPECT_EQ(b.command, f.command);
            EXPECT_EQ(b.exitCode, f.exitCode);
            EXPECT_EQ(b.startTime, f.startTime);
            // Every output here is far shorter than 2000 characters, so the head has to equal the
            // whole output and the cut flag has to stay false.
            EXPECT_EQ(b.outputHead, f.output);
            EXPECT_FALSE(b.outputCut);
            EXPECT_EQ(b.firstOutputLine, firstLineOfTrimmed(f.output));
        }
    }
}

// Pairs an output of exactly 2000 characters, which must come back uncut, with one of 2001, which
// must lose its last character and set the flag.
TEST_F(SummariesTest, OutputIsCutAfter2000Characters) {
    // One code point but two UTF-16 units: 2000 of them have a QString size of 4000. A limit
    // counted in QChars would cut that case after 1000 emoji, so these rows pin the count to code
    // points.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const struct {
        const char* name;
        QString output;
        QString head;
        bool cut;
    } cases[] = {
        {"2000 characters", QString(2000, u'a'), QString(2000, u'a'), false},
        {"2001 characters", QString(2001, u'b'), QString(2000, u'b'), true},
        {"half a megabyte", QString(512 * 1024, u'c'), QString(2000, u'c'), true},
        {"2000 characters outside the BMP", emoji.repeated(2000), emoji.repeated(2000), false},
        {"2001 characters outside the BMP", emoji.repeated(2001), emoji.repeated(2000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sync.saveBuffer("cmd", c.output));
        // The cases pile up in one database. The empty query lists the newest record first, so
        // front() is the one just saved.
        const auto latest = searchSummaries("");
        ASSERT_TRUE(latest && !latest->empty());
        EXPECT_EQ(latest->front().outputHead, c.head);
        EXPECT_EQ(latest->front().outputCut, c.cut);
    }
}

// In the first output the text starts at index 3004 (3000 spaces, two newlines, two more spaces),
// beyond the 2000 characters of the head. The line therefore has to come from the full output, and
// its surrounding spaces and carriage return have to go.
TEST_F(SummariesTest, FirstOutputLineIsFoundPastLongLeadingWhiteSpace) {
    ASSERT_TRUE(sync.saveBuffer("", QString(3000, u' ') + "\n\n  npm test  \r\nrest"));
    ASSERT_TRUE(sync.saveBuffer("", "\n   \n"));
    ASSERT_TRUE(sync.saveBuffer("", QString(5000, u'\n')));
    const auto latest = searchSummaries("");
    ASSERT_TRUE(latest);
    ASSERT_EQ(latest->size(), 3u);
    // Results are newest first, so index 0 is the 5000 newlines and index 2 is the record saved
    // first. Outputs of nothing but white space give an empty line.
    EXPECT_EQ((*latest)[0].firstOutputLine, "");
    EXPECT_EQ((*latest)[1].firstOutputLine, "");
    EXPECT_EQ((*latest)[2].firstOutputLine, "npm test");
    EXPECT_TRUE((*latest)[2].outputCut);
}

TEST_F(SummariesTest, NullOutputsAndCommandsGiveEmptyTexts) {
    ASSERT_TRUE(sync.saveBuffer("before", "x"));
    // Inserted directly, to get NULL in every listed column. The temporary connection closes at
    // the end of this statement, before the store writes again.
    RawDb(path()).exec(
        "INSERT INTO buffers (session_id, command, output, exit_code, start_time) "
        "VALUES (NULL, NULL, NULL, NULL, NULL)");
    ASSERT_TRUE(sync.saveBuffer("after", "y"));
    const auto latest = searchSummaries("");
    ASSERT_TRUE(latest) << latest.error.toStdString();
    ASSERT_EQ(latest->size(), 3u);
    // The order is y, the NULL row, x: a record without a start time keeps its place between its
    // neighbours.
    EXPECT_EQ((*latest)[0].outputHead, "y");
    // isEmpty() holds for null and empty strings alike, so either form is accepted.
    EXPECT_TRUE((*latest)[1].command.isEmpty());
    EXPECT_TRUE((*latest)[1].outputHead.isEmpty());
    EXPECT_TRUE((*latest)[1].firstOutputLine.isEmpty());
    EXPECT_EQ((*latest)[1].exitCode, 0);
    EXPECT_EQ((*latest)[2].outputHead, "x");
}

TEST_F(SummariesTest, SessionSummariesFollowGetSessionBuffers) {
    const qint64 session = *sync.createSession("Shell 1");
    const qint64 other = *sync.createSession("Shell 2");
    // A fixed base gives each record an exact distance from the others; the session's three lie
    // 10, 20 and 30 seconds after it.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-100);
    // Stored out of time order: the list is by start time.
    ASSERT_TRUE(sync.saveBuffer("make", QString(5000, u'x'), 2, base.addSecs(30), "/w", session));
    ASSERT_TRUE(sync.saveBuffer("", "  \n first line\nsecond", 0, base.addSecs(10), "/w", session));
    ASSERT_TRUE(sync.saveBuffer("ls", "a b", 0, base.addSecs(20), "/w", session));
    // This record and the next start before the session's own, so they would lead the list if the
    // session filter let them through.
    ASSERT_TRUE(sync.saveBuffer("elsewhere", "", 0, base, "/w", other));
    ASSERT_TRUE(sync.saveBuffer("nowhere", "", 0, base, "/w", std::nullopt));

    const auto full = sync.sessionBuffers(session);
    const auto brief = sessionSummaries(session);
    ASSERT_TRUE(full && brief);
    // Both sizes are asserted before the loop reads indexes 0 to 2.
    ASSERT_EQ(brief->size(), 3u);
    ASSERT_EQ(full->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*brief)[i].id, (*full)[i].id);
        EXPECT_EQ((*brief)[i].command, (*full)[i].command);
        EXPECT_EQ((*brief)[i].exitCode, (*full)[i].exitCode);
        EXPECT_EQ((*brief)[i].startTime, (*full)[i].startTime);
        // Only the line that stands in for an empty command is read, never a head.
        EXPECT_TRUE((*brief)[i].outputHead.isEmpty());
    }
    // By start time the order is the record without a command (+10), "ls" (+20) and "make" (+30).
    // Only the first gets an output line; "ls" leaves it empty although its output is "a b".
    EXPECT_EQ((*brief)[0].firstOutputLine, "first line");
    EXPECT_EQ((*brief)[1].firstOutputLine, "");
    EXPECT_EQ((*brief)[2].exitCode, 2);
    // An id that matches no session gives an empty list, not an error.
    EXPECT_TRUE(sessionSummaries(999)->empty());
}

TEST_F(SummariesTest, InvalidQueryFailsAndNoDatabaseAnswersEmpty) {
    ASSERT_TRUE(sync.saveBuffer("cmd", "out"));
    for (const char* bad : {"a-b", "\"open", "x:y"}) {
        SCOPED_TRACE(bad);
        const auto r = searchSummaries(QString::fromLatin1(bad));
        // A malformed query must be told apart from one that matches nothing: it fails with a
        // message, where "nothing" in the first test succeeds with an empty list.
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(r.error.isEmpty());
    }
    BufferStore closed;  // never opened
    // Calls await directly, because the fixture's wrappers are bound to the opened store. The
    // callback must still come, with a successful and empty answer.
    const auto none = *await<Summaries>([&](auto cb) { closed.searchSummaries("cmd", cb); });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    const auto noSession = *await<Summaries>([&](auto cb) { closed.sessionSummaries(1, cb); });
    ASSERT_TRUE(noSession);
    EXPECT_TRUE(noSession->empty());
}

}  // namespace
}  // namespace pellwyn::store
