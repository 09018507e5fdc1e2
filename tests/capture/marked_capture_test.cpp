// Records cut at the shell's marks: one per command however long it pauses, its start at C, its
// exit code from D, bounded output, and nothing for an empty line.

#include "core/capture/marked_capture.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <vector>

namespace pellwyn::capture {
namespace {

// Drives MarkedCapture by hand, calling its start, output and finish methods in the order a
// shell's marks would arrive, and checks the records it hands back. Finished records land in
// `records` through the first callback, while the working directory, session id and clock come
// from the fixture. The callbacks hold `this`, so a test can change `now` or `cwd` mid-command,
// but a copied Fixture would still feed the one it was copied from.
struct Fixture {
    std::vector<CapturedRecord> records;
    QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0));
    QString cwd = QStringLiteral("/w");
    MarkedCapture capture{[this](CapturedRecord r) { records.push_back(std::move(r)); },
                          [this] {
                              return CaptureContext{cwd, 7};
                          },
                          MarkedCapture::Options{8, [this] { return now; }}};
};

TEST(MarkedCaptureTest, ACommandThatPausesForMinutesIsOneRecordFromItsStart) {
    Fixture f;
    const QDateTime start = f.now;
    f.capture.commandStarted(QStringLiteral("make"));
    f.capture.output("ab");
    // Moving the clock ten minutes between two outputs shows that neither the pause nor the later
    // output splits the record or resets its start time.
    f.now = f.now.addSecs(600);
    f.capture.output("c");
    EXPECT_TRUE(f.records.empty());
    EXPECT_TRUE(f.capture.commandFinished(2));
    ASSERT_EQ(f.records.size(), 1u);
    EXPECT_EQ(f.records[0].command, QStringLiteral("make"));
    EXPECT_EQ(f.records[0].output(), QByteArray("abc"));
    EXPECT_EQ(f.records[0].exitCode, 2);
    EXPECT_EQ(f.records[0].startTime, start);
    EXPECT_EQ(f.records[0].cwd, QStringLiteral("/w"));
    EXPECT_EQ(f.records[0].sessionId, 7);
    EXPECT_FALSE(f.capture.running());
}

TEST(MarkedCaptureTest, OutputKeepsItsFirstAndLastBytes) {
    Fixture f;  // 8 bytes at each end
    f.capture.commandStarted(QStringLiteral("yes"));
    // 100 writes of 10 bytes make 1000: the first 8 and last 8 are kept, across write boundaries,
    // and 984 are counted as omitted.
    for (int i = 0; i < 100; ++i) f.capture.output("0123456789");
    f.capture.commandFinished(0);
    ASSERT_EQ(f.records.size(), 1u);
    EXPECT_EQ(f.records[0].head, QByteArray("01234567"));
    EXPECT_EQ(f.records[0].tail, QByteArray("23456789"));
    EXPECT_EQ(f.records[0].omittedBytes, 1000 - 16);
}

TEST(MarkedCaptureTest, EdgesOfTheMarks) {
    Fixture f;
    f.capture.output("the prompt, not recorded");
    EXPECT_FALSE(f.capture.commandFinished(0)) << "a D with no command";
    f.capture.commandStarted(QStringLiteral("  "));
    EXPECT_FALSE(f.capture.commandFinished(0)) << "an empty line makes no record";
    f.capture.commandStarted(QStringLiteral("true"));
    // A missing exit code is recorded as 0.
    EXPECT_TRUE(f.capture.commandFinished(std::nullopt)) << "no output is still a command";
    f.capture.commandStarted(QStringLiteral("first"));
    f.capture.output("1");
    // Starting a command while another is running closes the earlier one with its output so far
    // and exit code 0.
    f.capture.commandStarted(QStringLiteral("second"));  // the first's D never came
    f.capture.commandFinished(1);
    ASSERT_EQ(f.records.size(), 3u);
    EXPECT_EQ(f.records[0].command, QStringLiteral("true"));
    EXPECT_EQ(f.records[0].exitCode, 0);
    EXPECT_EQ(f.records[1].command, QStringLiteral("first"));
    EXPECT_EQ(f.records[1].output(), QByteArray("1"));
    EXPECT_EQ(f.records[1].exitCode, 0);
    EXPECT_EQ(f.records[2].command, QStringLiteral("second"));
    EXPECT_EQ(f.records[2].output(), QByteArray());
    EXPECT_EQ(f.records[2].exitCode, 1);
}

}  // namespace
}  // namespace pellwyn::capture
