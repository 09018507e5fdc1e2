// Row conversion into BufferRecord / SessionRecord.
#include "core/store/buffer_store.h"

#include <gtest/gtest.h>

namespace pellwyn::store {
namespace {

// A default-constructed QVariant is invalid and reports isNull(), so it stands in for an SQL NULL
// in the rows below.
const QVariant kNull;

// Keys are the column names that fromMap looks up, and integers are qlonglong, the type the
// statement helper returns for SQLite integers. Every call builds a new map, so a test can
// overwrite columns without affecting the others.
QVariantMap bufferRow() {
    return {{"id", qlonglong(7)},           {"session_id", qlonglong(3)},
            {"command", QString("ls")},     {"output", QString("a b")},
            {"exit_code", qlonglong(2)},    {"start_time", qlonglong(1700000000123)},
            {"duration_ms", qlonglong(45)}, {"cwd", QString("/home/u")}};
}

QVariantMap sessionRow() {
    return {{"id", qlonglong(4)},
            {"title", QString("Shell 1")},
            {"cwd", QString("/srv")},
            {"git_branch", QString("main")},
            {"created_at", qlonglong(1700000000000)},
            {"ended_at", qlonglong(1700000060000)},
            {"active", qlonglong(1)},
            {"command_count", qlonglong(12)},
            {"last_command", QString("make")}};
}

TEST(BufferRecordFromMap, FullRowKeepsEveryValueWithLocalStartTime) {
    const auto r = BufferRecord::fromMap(bufferRow());
    // Must be an ASSERT: the lines below dereference r, which is not allowed when fromMap gave no
    // record.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 7);
    EXPECT_EQ(r->sessionId, 3);
    EXPECT_EQ(r->command, "ls");
    EXPECT_EQ(r->output, "a b");
    EXPECT_EQ(r->exitCode, 2);
    // The trailing 123 ms matter here, because the ISO text compared next stops at whole seconds
    // and would not notice them being lost.
    EXPECT_EQ(r->startTime.toMSecsSinceEpoch(), 1700000000123);
    // Local wall-clock time (an ISO text without offset), not UTC.
    EXPECT_EQ(r->startTime.toString(Qt::ISODate),
              QDateTime::fromMSecsSinceEpoch(1700000000123).toLocalTime().toString(Qt::ISODate));
    EXPECT_EQ(r->durationMs, 45);
    EXPECT_EQ(r->cwd, QString("/home/u"));
}

TEST(BufferRecordFromMap, NullColumnsTakeTheirDefaults) {
    QVariantMap row = bufferRow();
    // id is left out on purpose: it has no default, and a null one makes fromMap reject the whole
    // row.
    for (const char* column :
         {"session_id", "command", "output", "exit_code", "start_time", "duration_ms", "cwd"})
        row[column] = kNull;
    const auto r = BufferRecord::fromMap(row);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, "");
    EXPECT_EQ(r->output, "");
    EXPECT_EQ(r->exitCode, 0);
    EXPECT_EQ(r->startTime, QDateTime::fromMSecsSinceEpoch(0));
    // QDateTime equality compares instants whatever the time zone, so the check above would also
    // pass for a UTC value. The text differs, since Qt::ISODate ends a UTC time with Z.
    EXPECT_EQ(r->startTime.toString(Qt::ISODate),
              QDateTime::fromMSecsSinceEpoch(0).toLocalTime().toString(Qt::ISODate));
    // Unlike exit_code, which falls back to 0, these three stay empty, so an unknown duration can
    // be told from one of 0 ms.
    EXPECT_FALSE(r->durationMs);
    EXPECT_FALSE(r->cwd);
    EXPECT_FALSE(r->sessionId);
    // A missing column reads like NULL (upgraded files order their columns differently, but every
    // column is present; this guards the lookup by name).
    EXPECT_TRUE(BufferRecord::fromMap({{"id", qlonglong(1)}}));
}

TEST(RecordFromMap, IdThatIsNotAnIntegerIsRejected) {
    // One id is absent and the other is text that does not convert to a number; the rest of each
    // row stays valid, so only the id can cause the rejection.
    for (const QVariant& id : {kNull, QVariant(QString("x"))}) {
        QVariantMap b = bufferRow(), s = sessionRow();
        b["id"] = id;
        s["id"] = id;
        EXPECT_FALSE(BufferRecord::fromMap(b)) << id.toString().toStdString();
        EXPECT_FALSE(SessionRecord::fromMap(s)) << id.toString().toStdString();
    }
}

TEST(SessionRecordFromMap, FullRow) {
    const auto r = SessionRecord::fromMap(sessionRow());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 4);
    EXPECT_EQ(r->title, "Shell 1");
    EXPECT_EQ(r->cwd, "/srv");
    EXPECT_EQ(r->gitBranch, "main");
    EXPECT_EQ(r->createdAt.toMSecsSinceEpoch(), 1700000000000);
    // endedAt is itself optional and needs its own check before the dereference below.
    ASSERT_TRUE(r->endedAt);
    EXPECT_EQ(r->endedAt->toMSecsSinceEpoch(), 1700000060000);
    EXPECT_TRUE(r->isActive);
    EXPECT_EQ(r->commandCount, 12);
    EXPECT_EQ(r->lastCommand, "make");
}

TEST(SessionRecordFromMap, NullColumnsTakeTheirDefaults) {
    QVariantMap row = sessionRow();
    for (const char* column : {"title", "cwd", "git_branch", "created_at", "ended_at", "active",
                               "command_count", "last_command"})
        row[column] = kNull;
    const auto r = SessionRecord::fromMap(row);
    ASSERT_TRUE(r);
    // The title is the one text column with a non-empty default; the fixture's "Shell 1" differs
    // from it, so the full-row test cannot pass on the default.
    EXPECT_EQ(r->title, "Shell");
    EXPECT_EQ(r->cwd, "");
    EXPECT_EQ(r->gitBranch, "");
    EXPECT_EQ(r->createdAt, QDateTime::fromMSecsSinceEpoch(0));
    EXPECT_FALSE(r->endedAt);
    EXPECT_FALSE(r->isActive);
    EXPECT_EQ(r->commandCount, 0);
    EXPECT_EQ(r->lastCommand, "");
}

TEST(SessionRecordFromMap, ActiveOnlyWhenExactlyOne) {
    // 2 and -1 are the telling cases: a plain conversion to bool would make both true.
    const struct {
        QVariant active;
        bool expected;
    } cases[] = {{QVariant(qlonglong(1)), true},
                 {QVariant(qlonglong(0)), false},
                 {QVariant(qlonglong(2)), false},
                 {QVariant(qlonglong(-1)), false},
                 {kNull, false}};
    for (const auto& c : cases) {
        QVariantMap row = sessionRow();
        row["active"] = c.active;
        // Dereferenced without a check, which relies on sessionRow() having a valid id, as a null
        // active does not reject the row.
        EXPECT_EQ(SessionRecord::fromMap(row)->isActive, c.expected)
            << c.active.toString().toStdString();
    }
}

}  // namespace
}  // namespace pellwyn::store
