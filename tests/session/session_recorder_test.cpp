// A tab's history session against a real store in a temporary directory: the row's creation,
// its title and directory, the records that belong to it, its end (also before the row exists),
// a new shell's new session, shut-down, and a store that could not be opened.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/capture/command_capture.h"
#include "core/session/session_recorder.h"
#include "core/store/buffer_store.h"
#include "support/event_loop_support.h"

namespace pellwyn::session {
namespace {

using capture::CaptureContext;
using capture::CapturedRecord;
using capture::CommandCapture;
using testsupport::waitFor;

// Waits for one answer of the store.
template <typename R, typename Start>
std::optional<R> await(Start start) {
    std::optional<R> out;
    start([&](const R& r) { out = r; });
    EXPECT_TRUE(waitFor([&] { return out.has_value(); })) << "no answer from the store";
    return out;
}

class SessionRecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        const auto opened = await<store::InitResult>(
            [&](auto cb) { store.init(dir.filePath(QStringLiteral("history.db")), cb); });
        ASSERT_TRUE(opened && opened->ok) << (opened ? opened->error.toStdString() : "");
    }

    std::vector<store::SessionRecord> sessions() {
        const auto r = await<store::StoreResult<std::vector<store::SessionRecord>>>(
            [&](auto cb) { store.getAllSessions(std::nullopt, cb); });
        return r && r->ok() ? **r : std::vector<store::SessionRecord>{};
    }
    std::optional<store::SessionRecord> sessionRow(qint64 id) {
        for (const store::SessionRecord& s : sessions())
            if (s.id == id) return s;
        return std::nullopt;
    }
    std::vector<store::BufferRecord> records(qint64 id) {
        const auto r = await<store::StoreResult<std::vector<store::BufferRecord>>>(
            [&](auto cb) { store.getSessionBuffers(id, cb); });
        return r && r->ok() ? **r : std::vector<store::BufferRecord>{};
    }
    // The id, once the store has made the row.
    qint64 waitForId(const SessionRecorder& recorder) {
        EXPECT_TRUE(waitFor([&] { return recorder.sessionId().has_value(); }));
        return recorder.sessionId().value_or(0);
    }

    QTemporaryDir dir;
    store::BufferStore store;
};

// Command capture as a tab wires it: records go to the recorder, stamped with its session.
struct CapturingTab {
    explicit CapturingTab(store::BufferStore* store) : recorder(store) {}
    void run(const char* command, const char* output, int exitCode = 0) {
        capture.commandEntered(QString::fromUtf8(command));
        capture.captureOutput(std::string(command) + "\r\n");  // the terminal's echo
        capture.captureOutput(output);
        capture.flushBuffer(exitCode);
    }
    QString cwd = QStringLiteral("/home/tester");
    SessionRecorder recorder;
    CommandCapture capture{[this](CapturedRecord r) { recorder.save(std::move(r)); },
                           [this] {
                               return CaptureContext{cwd, recorder.sessionId()};
                           }};
};

TEST_F(SessionRecorderTest, StartCreatesTheRowAndItFollowsTitleAndDirectory) {
    SessionRecorder recorder(&store);
    EXPECT_FALSE(recorder.sessionId());
    recorder.start(QStringLiteral("Shell 1"));
    const qint64 id = waitForId(recorder);
    ASSERT_GT(id, 0);
    auto row = sessionRow(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, QStringLiteral("Shell 1"));
    EXPECT_EQ(row->cwd, QString());
    EXPECT_TRUE(row->isActive);

    recorder.update(QStringLiteral("/srv/app"), QStringLiteral("build server"));
    row = sessionRow(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, QStringLiteral("build server"));
    EXPECT_EQ(row->cwd, QStringLiteral("/srv/app"));
    EXPECT_EQ(sessions().size(), 1u);
}

TEST_F(SessionRecorderTest, ChangesBeforeTheRowExistsReachIt) {
    SessionRecorder recorder(&store);
    recorder.start(QStringLiteral("Shell 2"));
    // The row is being made on the store's thread; a prompt changes the tab first.
    recorder.update(QStringLiteral("/usr/lib"), QStringLiteral("lib"));
    ASSERT_FALSE(recorder.sessionId());
    const qint64 id = waitForId(recorder);
    const auto row = sessionRow(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, QStringLiteral("lib"));
    EXPECT_EQ(row->cwd, QStringLiteral("/usr/lib"));
}

// Output that looks like prompts changes the tab many times a second: the row gets the first change
// at once and the latest one when the interval is over, or when the session ends or is left at
// shut-down before that.
TEST_F(SessionRecorderTest, ABurstOfChangesReachesTheRowAsItsLatestValues) {
    enum class Then { Wait, End, Abandon };
    for (const Then then : {Then::Wait, Then::End, Then::Abandon}) {
        SCOPED_TRACE(int(then));
        SessionRecorder recorder(&store);
        recorder.start(QStringLiteral("Shell 1"));
        const qint64 id = waitForId(recorder);
        for (int i = 0; i < 50; ++i)
            recorder.update(QStringLiteral("/srv/%1").arg(i), QStringLiteral("t%1").arg(i));
        if (then == Then::Wait) {
            const auto early = sessionRow(id);
            ASSERT_TRUE(early);
            EXPECT_EQ(early->title, QStringLiteral("t0"))
                << "the later changes wait for the interval";
            ASSERT_TRUE(waitFor([&] {
                const auto row = sessionRow(id);
                return row && row->title == QStringLiteral("t49");
            }));
        } else if (then == Then::End) {
            recorder.end();
        } else {
            recorder.abandon();
        }
        const auto row = sessionRow(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->title, QStringLiteral("t49"));
        EXPECT_EQ(row->cwd, QStringLiteral("/srv/49"));
        EXPECT_EQ(row->isActive, then != Then::End);
    }
}

TEST_F(SessionRecorderTest, RecordsAreSavedWithTheSessionAndTheLastOneFollowsTheEnd) {
    CapturingTab tab(&store);
    tab.recorder.start(QStringLiteral("Shell 1"));
    const qint64 id = waitForId(tab.recorder);
    // Output no entered line owns (the shell's start-up text, its first prompt) is no record.
    tab.capture.captureOutput("Welcome\r\nu@h $ ");
    tab.capture.flushBuffer(0);
    tab.run("ls", "one two\r\n");
    tab.run("make", "error\r\n", 2);

    // The tab closes: the row ends, and the output collected up to then is still its own.
    tab.capture.commandEntered(QStringLiteral("tail log"));
    tab.capture.captureOutput("last words");
    tab.recorder.end();
    tab.capture.dispose();

    const auto stored = records(id);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].command, QStringLiteral("ls"));
    EXPECT_TRUE(stored[0].output.contains(QStringLiteral("one two")));
    EXPECT_EQ(stored[1].command, QStringLiteral("make"));
    EXPECT_EQ(stored[1].exitCode, 2);
    EXPECT_EQ(stored[2].command, QStringLiteral("tail log"));
    EXPECT_TRUE(stored[2].output.contains(QStringLiteral("last words")));
    for (const auto& r : stored) {
        EXPECT_EQ(r.sessionId, std::optional<qint64>(id));
        EXPECT_EQ(r.cwd, std::optional<QString>(QStringLiteral("/home/tester")));
    }
    const auto row = sessionRow(id);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->isActive);
    EXPECT_TRUE(row->endedAt.has_value());
    EXPECT_EQ(row->commandCount, 3);

    // Ended, the session takes no more changes.
    tab.recorder.update(QStringLiteral("/tmp"), QStringLiteral("later"));
    tab.recorder.end();
    const auto after = sessionRow(id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->title, QStringLiteral("Shell 1"));
}

TEST_F(SessionRecorderTest, ATabClosedBeforeItsRowExistsEndsTheRowOnceMade) {
    {
        SessionRecorder recorder(&store);
        recorder.start(QStringLiteral("Shell 3"));
        recorder.end();
    }  // the tab is gone before the store has answered
    ASSERT_TRUE(waitFor([&] {
        const auto all = sessions();
        return all.size() == 1 && !all[0].isActive;
    }));
    EXPECT_TRUE(sessions()[0].endedAt.has_value());
}

TEST_F(SessionRecorderTest, ANewShellEndsTheOldSessionAndStartsItsOwn) {
    SessionRecorder recorder(&store);
    recorder.start(QStringLiteral("Shell 1"));
    const qint64 first = waitForId(recorder);
    recorder.restart(QStringLiteral("Shell 1"), QStringLiteral("/var/log"));
    EXPECT_FALSE(recorder.sessionId()) << "the new shell's records wait for its own row";
    const qint64 second = waitForId(recorder);
    EXPECT_NE(second, first);
    const auto old = sessionRow(first);
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->isActive);
    const auto now = sessionRow(second);
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->isActive);
    EXPECT_EQ(now->cwd, QStringLiteral("/var/log"));

    // A restart before the old row existed ends that row too, once it is made.
    SessionRecorder quick(&store);
    quick.start(QStringLiteral("Shell 2"));
    quick.restart(QStringLiteral("Shell 2"), QString());
    const qint64 kept = waitForId(quick);
    ASSERT_TRUE(waitFor([&] {
        int active = 0, ended = 0;
        for (const auto& s : sessions())
            if (s.title == QStringLiteral("Shell 2")) ++(s.isActive ? active : ended);
        return active == 1 && ended == 1;
    }));
    const auto keptRow = sessionRow(kept);
    ASSERT_TRUE(keptRow);
    EXPECT_TRUE(keptRow->isActive);
}

TEST_F(SessionRecorderTest, AtShutDownTheSessionStaysActiveAndUntouched) {
    SessionRecorder recorder(&store);
    recorder.start(QStringLiteral("Shell 1"));
    const qint64 id = waitForId(recorder);
    recorder.abandon();
    recorder.update(QStringLiteral("/tmp"), QStringLiteral("later"));
    recorder.end();
    const auto row = sessionRow(id);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isActive);
    EXPECT_EQ(row->title, QStringLiteral("Shell 1"));
    EXPECT_EQ(row->cwd, QString());
}

TEST(SessionRecorderWithoutHistory, TheTabWorksAndNothingIsSaved) {
    // A database path that cannot be opened: its directory is a regular file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath(QStringLiteral("not-a-dir")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    store::BufferStore store;
    const auto opened = await<store::InitResult>(
        [&](auto cb) { store.init(dir.filePath(QStringLiteral("not-a-dir/history.db")), cb); });
    ASSERT_TRUE(opened);
    ASSERT_FALSE(opened->ok);

    CapturingTab tab(&store);
    tab.recorder.start(QStringLiteral("Shell 1"));
    ASSERT_TRUE(waitFor([&] { return tab.recorder.sessionId().has_value(); }));
    EXPECT_EQ(tab.recorder.sessionId(), std::optional<qint64>(-1));
    tab.recorder.update(QStringLiteral("/tmp"), QStringLiteral("tmp"));
    tab.run("ls", "listing\r\n");
    tab.recorder.end();
    EXPECT_TRUE(waitFor([&] { return store.isIdle(); }));
    EXPECT_EQ(store.failedWrites(), 0) << "no database is not a failed write";
    EXPECT_EQ(tab.recorder.storeOverflows(), 0);

    // No store at all: nothing is made, nothing is saved.
    CapturingTab bare(nullptr);
    bare.recorder.start(QStringLiteral("Shell 2"));
    bare.run("ls", "listing\r\n");
    bare.recorder.restart(QStringLiteral("Shell 2"), QString());
    bare.recorder.end();
    EXPECT_FALSE(bare.recorder.sessionId());
}

}  // namespace
}  // namespace pellwyn::session
