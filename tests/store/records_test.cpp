// Row conversion into BufferRecord / SessionRecord and escape stripping.
#include "store/buffer_store.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>

namespace pellwyn::store {
namespace {

const QVariant kNull;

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
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 7);
    EXPECT_EQ(r->sessionId, 3);
    EXPECT_EQ(r->command, "ls");
    EXPECT_EQ(r->output, "a b");
    EXPECT_EQ(r->exitCode, 2);
    EXPECT_EQ(r->startTime.toMSecsSinceEpoch(), 1700000000123);
    // Local wall-clock time (an ISO text without offset), not UTC.
    EXPECT_EQ(r->startTime.toString(Qt::ISODate),
              QDateTime::fromMSecsSinceEpoch(1700000000123).toLocalTime().toString(Qt::ISODate));
    EXPECT_EQ(r->durationMs, 45);
    EXPECT_EQ(r->cwd, QString("/home/u"));
}

TEST(BufferRecordFromMap, NullColumnsTakeTheirDefaults) {
    QVariantMap row = bufferRow();
    for (const char* column :
         {"session_id", "command", "output", "exit_code", "start_time", "duration_ms", "cwd"})
        row[column] = kNull;
    const auto r = BufferRecord::fromMap(row);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, "");
    EXPECT_EQ(r->output, "");
    EXPECT_EQ(r->exitCode, 0);
    EXPECT_EQ(r->startTime, QDateTime::fromMSecsSinceEpoch(0));
    EXPECT_EQ(r->startTime.toString(Qt::ISODate),
              QDateTime::fromMSecsSinceEpoch(0).toLocalTime().toString(Qt::ISODate));
    EXPECT_FALSE(r->durationMs);
    EXPECT_FALSE(r->cwd);
    EXPECT_FALSE(r->sessionId);
    // A missing column reads like NULL (upgraded files order their columns differently, but every
    // column is present; this guards the lookup by name).
    EXPECT_TRUE(BufferRecord::fromMap({{"id", qlonglong(1)}}));
}

TEST(RecordFromMap, IdThatIsNotAnIntegerIsRejected) {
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
        EXPECT_EQ(SessionRecord::fromMap(row)->isActive, c.expected)
            << c.active.toString().toStdString();
    }
}

struct StripCase {
    const char* name;
    QString input;
    QString expected;
    friend void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }
};

class StripAnsiTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripAnsiTest, Strips) {
    EXPECT_EQ(stripAnsi(GetParam().input), GetParam().expected);
}

TEST_P(StripAnsiTest, StripsUtf8Alike) {
    EXPECT_EQ(QString::fromUtf8(stripAnsiUtf8(GetParam().input.toUtf8())), GetParam().expected);
}

const QString E = QStringLiteral("\x1B");

INSTANTIATE_TEST_SUITE_P(
    Cases, StripAnsiTest,
    ::testing::Values(
        StripCase{"PlainTextUnchanged", "ls -la\r\nfile one\n", "ls -la\r\nfile one\n"},
        StripCase{"Colour", "a" + E + "[1;32mgreen" + E + "[0m b", "agreen b"},
        StripCase{"ResetWithoutParameters", E + "[mx", "x"},
        StripCase{"CursorMoveAndErase", E + "[2J" + E + "[10;5Hx" + E + "[K", "x"},
        StripCase{"TitleEndedByBel",
                  E + "]0;title\x07"
                      "prompt$ ",
                  "prompt$ "},
        StripCase{"TitleEndedByStringTerminator", E + "]0;title" + E + "\\prompt$ ", "prompt$ "},
        // Alternative 2 is tried first: a BEL later in the text ends the OSC there, swallowing the
        // string terminator and the text between.
        StripCase{"BelAfterStringTerminatorTakesEverythingUpToTheBel",
                  "a" + E + "]0;t" + E + "\\middle\nline\x07z", "az"},
        StripCase{"IntermediateSpace", E + "[2 qx", "x"},
        StripCase{"CharacterSetDesignation", E + "(B" + E + ")0x", "x"},
        StripCase{"KeypadModes", E + "=" + E + ">" + E + "<x", "x"},
        StripCase{"SaveRestoreIndex", E + "7" + E + "8" + E + "D" + E + "H" + E + "Mx", "x"},
        StripCase{"PrivateModeUnchanged", E + "[?2004hls", E + "[?2004hls"},
        StripCase{"EscapeAtEndUnchanged", "done" + E, "done" + E},
        StripCase{"UnknownEscapeUnchanged", E + "Zx", E + "Zx"},
        StripCase{"CharacterSetWithUnknownFinalUnchanged", E + "(Qx", E + "(Qx"},
        StripCase{"OscWithoutTerminatorUnchanged", E + "]0;title", E + "]0;title"},
        StripCase{"NonAsciiTextKept", QString::fromUtf8("caf\u00e9 ") + E + "[1m\u6f22" + E + "[0m",
                  QString::fromUtf8("caf\u00e9 \u6f22")}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// The byte-level stripper must remove exactly what the pattern removes. Random texts drawn from the
// characters that make up the sequences (and their near misses), with multi-byte characters
// between them, are compared with the pattern applied to the decoded text.
TEST(StripAnsiUtf8, MatchesThePatternOnRandomText) {
    const QStringList pieces = {E,
                                E,
                                E,
                                "[",
                                "]",
                                "0",
                                "9",
                                ";",
                                "m",
                                "H",
                                "A",
                                "z",
                                " ",
                                "/",
                                "?",
                                "(",
                                ")",
                                "B",
                                "2",
                                "Q",
                                ">",
                                "=",
                                "<",
                                "7",
                                "8",
                                "D",
                                "M",
                                "\\",
                                "\x07",
                                "\n",
                                "x",
                                QString::fromUtf8("\u00e9"),
                                QString::fromUtf8("\u6f22"),
                                QString::fromUtf8("\U0001F600")};
    std::mt19937 rng(20261215);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        const int length = static_cast<int>(rng() % 24);
        for (int i = 0; i < length; ++i) text += pieces[static_cast<int>(rng() % pieces.size())];
        const QByteArray got = stripAnsiUtf8(text.toUtf8());
        ASSERT_EQ(QString::fromUtf8(got), stripAnsi(text))
            << text.toUtf8().toPercentEncoding().constData();
    }
}

TEST(StripAnsiUtf8, MalformedBytesBecomeReplacementCharacters) {
    const QByteArray bytes("a\xff\x1B[1mb\xc3", 8);
    EXPECT_EQ(QString::fromUtf8(stripAnsiUtf8(bytes)), QString::fromUtf8("a\uFFFDb\uFFFD"));
}

TEST(StripAnsiUtf8, ManyOscsWithoutBelStayLinear) {
    // Each OSC ended by the string terminator asks for a BEL further on; the answer "none" is
    // reused, so a long text of them is handled in one pass instead of one search per OSC.
    QByteArray text;
    for (int i = 0; i < 200000; ++i) text += "\x1B]0;t\x1B\\x";
    const QByteArray got = stripAnsiUtf8(text);
    EXPECT_EQ(got, QByteArray(200000, 'x'));
}

}  // namespace
}  // namespace pellwyn::store
