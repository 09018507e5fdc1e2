#include "capture/command_capture.h"

#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <set>

#include "qt_print.h"

#include <string>
#include <vector>

namespace pellwyn {
namespace {

// ---------------------------------------------------------------------------------------------
// Prompt recognition

struct PromptCase {
    const char* name;
    std::string chunk;
    bool prompt;
};

void PrintTo(const PromptCase& c, std::ostream* os) {
    *os << c.name;
}

class LooksLikePromptTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(LooksLikePromptTest, Table) {
    EXPECT_EQ(CommandCapture::looksLikePrompt(GetParam().chunk), GetParam().prompt)
        << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LooksLikePromptTest,
    ::testing::Values(PromptCase{"dollar_space", "user@host:~$ ", true},
                      PromptCase{"dollar_alone", "$", true},
                      PromptCase{"hash", "root@host:/# ", true},
                      PromptCase{"percent", "user@host ~/src %  ", true},
                      PromptCase{"greater", "PS> ", true}, PromptCase{"python_repl", ">>> ", true},
                      PromptCase{"trailing_newlines_and_tabs", "$\r\n\t \n", true},
                      PromptCase{"trailing_unicode_spaces", "$\u00A0\u3000", true},
                      PromptCase{"bracketed_paste_after_prompt", "user@host:~$ \x1B[?2004h", false},
                      PromptCase{"colour_reset_after_prompt", "$ \x1B[0m", false},
                      PromptCase{"bracketed_paste_before_prompt", "\x1B[?2004huser@host:~$ ", true},
                      PromptCase{"plain_output", "total 12\r\n", false},
                      PromptCase{"prompt_char_inside", "a > b\r\nc\r\n", false},
                      PromptCase{"output_ending_in_percent", "progress 50%", true},
                      PromptCase{"other_prompt_glyph", "\u276F ", false},
                      PromptCase{"multibyte_last_char", "caf\u00E9", false},
                      PromptCase{"empty", "", false},
                      PromptCase{"white_space_only", " \r\n\t", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Record boundaries, replayed from a table of steps against a fake sink and a fake clock.

constexpr qint64 kT0 = 1'700'000'000'000;

struct Step {
    enum Kind { Out, Enter, Tick, Idle, Exit, Dispose } kind;
    std::string text;
    qint64 value = 0;
};

Step out(std::string text) {
    return {Step::Out, std::move(text)};
}
Step enter(std::string line) {
    return {Step::Enter, std::move(line)};
}
Step tick(qint64 ms) {
    return {Step::Tick, {}, ms};
}
Step idle() {
    return {Step::Idle, {}};
}
Step exitWith(int code) {
    return {Step::Exit, {}, code};
}
Step dispose() {
    return {Step::Dispose, {}};
}

struct Expected {
    std::string command;
    std::string output;
    int exitCode;
    qint64 startMs;  // milliseconds after kT0
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<Expected> records;
    std::size_t maxCollectedBytes = CommandCapture::kMaxCollectedBytes;
};

void PrintTo(const Scenario& c, std::ostream* os) {
    *os << c.name;
}

class Harness {
  public:
    explicit Harness(std::size_t maxCollectedBytes = CommandCapture::kMaxCollectedBytes,
                     int idleMs = 40)
        : capture([this](CapturedRecord r) { records.push_back(std::move(r)); },
                  [this] {
                      return CaptureContext{cwd, sessionId};
                  },
                  CommandCapture::Options{idleMs, maxCollectedBytes, [this] { return now; }}) {}

    void run(const Step& step) {
        switch (step.kind) {
            case Step::Out:
                capture.captureOutput(step.text);
                break;
            case Step::Enter:
                capture.commandEntered(QString::fromStdString(step.text));
                break;
            case Step::Tick:
                now = now.addMSecs(step.value);
                break;
            case Step::Idle:
                // Only here does the event loop run, so the idle timer can fire nowhere else.
                ASSERT_TRUE(capture.idleTimerActive());
                ASSERT_TRUE(QTest::qWaitFor([&] { return !capture.idleTimerActive(); }, 5000));
                break;
            case Step::Exit:
                capture.flushBuffer(static_cast<int>(step.value));
                break;
            case Step::Dispose:
                capture.dispose();
                break;
        }
    }

    QDateTime now = QDateTime::fromMSecsSinceEpoch(kT0);
    QString cwd = QStringLiteral("/home/tester");
    std::optional<qint64> sessionId = 7;
    std::vector<CapturedRecord> records;
    CommandCapture capture;
};

class RecordBoundaryTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(RecordBoundaryTest, Scenario) {
    const Scenario& s = GetParam();
    Harness h(s.maxCollectedBytes);
    for (const Step& step : s.steps) {
        h.run(step);
        if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_EQ(h.records.size(), s.records.size());
    for (std::size_t i = 0; i < s.records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const CapturedRecord& got = h.records[i];
        EXPECT_EQ(got.command.toStdString(), s.records[i].command);
        EXPECT_EQ(got.output().toStdString(), s.records[i].output);
        EXPECT_EQ(got.exitCode, s.records[i].exitCode);
        EXPECT_EQ(got.startTime.toMSecsSinceEpoch() - kT0, s.records[i].startMs);
        EXPECT_EQ(got.cwd, QStringLiteral("/home/tester"));
        EXPECT_EQ(got.sessionId, std::optional<qint64>(7));
    }
}

const std::string P = "u@h ~ $ ";

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordBoundaryTest,
    ::testing::Values(
        Scenario{"startup_output_is_first_record_stamped_at_flush",
                 {out("Welcome\r\n"), tick(250), out("\x1B[?2004h" + P)},
                 {{"", "Welcome\r\n\x1B[?2004h" + P, 0, 250}}},
        Scenario{"one_record_per_command_with_echo_output_and_next_prompt",
                 {out(P), tick(1000), enter("ls"), out("l"), out("s"), out("\r\n"), tick(30),
                  out("a.txt  b.txt\r\n"), tick(20), out(P), tick(2000), enter("false"),
                  out("false\r\n"), out(P)},
                 {{"", P, 0, 0},
                  {"ls", "ls\r\na.txt  b.txt\r\n" + P, 0, 0},
                  {"false", "false\r\n" + P, 0, 1050}}},
        Scenario{"two_prompts_in_a_row",
                 {out(P), tick(500), enter(""), out("\r\n"), out(P)},
                 {{"", P, 0, 0}, {"", "\r\n" + P, 0, 0}}},
        Scenario{"white_space_only_output_is_carried_into_next_record",
                 {out(P), tick(10), out("\r\n  \r\n"), idle(), out("\r\n"), tick(10),
                  out("hello\r\n" + P)},
                 {{"", P, 0, 0}, {"", "\r\n  \r\n\r\nhello\r\n" + P, 0, 0}}},
        Scenario{"idle_flush_keeps_start_and_only_first_piece_gets_command",
                 {out(P), tick(100), enter("tail -f log"), out("tail -f log\r\nline1\r\n"),
                  tick(10000), idle(), out("line2\r\n"), tick(10000), idle(), out("^C\r\n" + P)},
                 {{"", P, 0, 0},
                  {"tail -f log", "tail -f log\r\nline1\r\n", 0, 0},
                  {"", "line2\r\n", 0, 0},
                  {"", "^C\r\n" + P, 0, 0}}},
        Scenario{"prompt_followed_by_bracketed_paste_waits_for_idle",
                 {out("$ \x1B[?2004h"), tick(5000), idle()},
                 {{"", "$ \x1B[?2004h", 0, 5000}}},
        Scenario{"exit_flushes_with_shell_code_and_nothing_follows",
                 {out(P), enter("exit 3"), out("exit 3\r\nexit\r\n"), exitWith(3), dispose()},
                 {{"", P, 0, 0}, {"exit 3", "exit 3\r\nexit\r\n", 3, 0}}},
        Scenario{"close_mid_command_flushes_partial_output_with_zero",
                 {out(P), tick(300), enter("sleep 100"), out("sleep 100\r\npartial"), dispose()},
                 {{"", P, 0, 0}, {"sleep 100", "sleep 100\r\npartial", 0, 0}}},
        Scenario{
            "later_enters_before_a_flush_do_not_replace_the_first",
            {out(P), enter("cat"), out("cat\r\n"), enter("typed into cat"),
             out("typed into cat\r\n"), out("^D\r\n" + P), enter("pwd"), out("pwd\r\n/x\r\n" + P)},
            {{"", P, 0, 0},
             {"cat", "cat\r\ntyped into cat\r\n^D\r\n" + P, 0, 0},
             {"pwd", "pwd\r\n/x\r\n" + P, 0, 0}}},
        Scenario{"enter_without_a_following_flush_stays_pending",
                 {out(P), enter("clear"), out("\r\n"), idle(), out("\x1B[H\x1B[2J" + P)},
                 {{"", P, 0, 0}, {"clear", "\r\n\x1B[H\x1B[2J" + P, 0, 0}}},
        Scenario{"bounded_record_flushes_and_keeps_start",
                 {out(P), tick(40), enter("yes"), out(std::string(40, 'y')),
                  out(std::string(30, 'y')), tick(5), out(std::string(10, 'z')), out("^C\r\n" + P)},
                 {{"", P, 0, 0},
                  {"yes", std::string(70, 'y'), 0, 0},
                  {"", std::string(10, 'z') + "^C\r\n" + P, 0, 0}},
                 64},
        Scenario{
            "bounded_white_space_keeps_only_its_tail",
            {out(P), out(std::string(50, '\n')), out(std::string(50, ' ')), out("x" + P)},
            {{"", P, 0, 0}, {"", std::string(14, '\n') + std::string(50, ' ') + "x" + P, 0, 0}},
            64},
        // The same across several pieces of the collection.
        Scenario{
            "bounded_white_space_over_several_pieces_keeps_only_its_tail",
            {out(P), out(std::string(70000, '\n')), out(std::string(70000, ' ')), out("x" + P)},
            {{"", P, 0, 0}, {"", std::string(4096, ' ') + "x" + P, 0, 0}},
            100000},
        Scenario{"unicode_output_is_kept_exactly",
                 {out("\u00C4rger \u2603 \U0001F600\r\n\x1B[1m" + P)},
                 {{"", "\u00C4rger \u2603 \U0001F600\r\n\x1B[1m" + P, 0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Single behaviours that a step table does not show well.

TEST(CommandCaptureTest, PromptSetsCommandStartToItsTime) {
    Harness h;
    EXPECT_FALSE(h.capture.commandStart().has_value());
    h.capture.captureOutput("output\r\n");
    EXPECT_FALSE(h.capture.commandStart().has_value());
    h.now = h.now.addSecs(3);
    h.capture.captureOutput(P);
    ASSERT_TRUE(h.capture.commandStart().has_value());
    EXPECT_EQ(h.capture.commandStart()->toMSecsSinceEpoch(), kT0 + 3000);
}

TEST(CommandCaptureTest, EveryChunkRestartsTheIdleTimer) {
    Harness h(CommandCapture::kMaxCollectedBytes, 60'000);
    h.capture.captureOutput("a");
    QThread::msleep(3000);
    // A timer this long is kept to whole seconds: it has run on by at least two of them.
    const int ranOn = h.capture.idleRemainingMs();
    EXPECT_LE(ranOn, 58'000);
    h.capture.captureOutput("b");
    EXPECT_GT(h.capture.idleRemainingMs(), ranOn);  // started again by the second chunk
}

TEST(CommandCaptureTest, DisposeStopsTheTimerButLaterPromptsStillFlush) {
    Harness h;
    h.capture.captureOutput("partial");
    ASSERT_TRUE(h.capture.idleTimerActive());
    h.capture.dispose();
    ASSERT_EQ(h.records.size(), 1u);
    EXPECT_FALSE(h.capture.idleTimerActive());

    h.capture.captureOutput("logout\r\n");
    EXPECT_FALSE(h.capture.idleTimerActive());
    QTest::qWait(120);  // three idle intervals: nothing is flushed by a timer any more
    EXPECT_EQ(h.records.size(), 1u);
    h.capture.captureOutput("$ ");
    EXPECT_EQ(h.records.size(), 2u);
}

TEST(CommandCaptureTest, LargeRecordIsHandedOverInPiecesAndNothingIsHeldAfterwards) {
    Harness h;
    std::string big(1 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    // Chunk sizes that do not divide the piece size, so chunks straddle piece boundaries.
    for (std::size_t at = 0; at < big.size(); at += 40000)
        h.capture.captureOutput(big.substr(at, 40000));
    EXPECT_GE(h.capture.heldCapacity(), big.size());
    h.capture.captureOutput(P);
    ASSERT_EQ(h.records.size(), 1u);
    EXPECT_EQ(h.records[0].output().toStdString(), big + std::string(P));
    for (const QByteArray& piece : h.records[0].outputPieces)
        EXPECT_LE(piece.size(), CapturedRecord::kOutputPieceBytes);
    EXPECT_EQ(h.capture.heldCapacity(), 0u);
    EXPECT_EQ(h.capture.collectedBytes(), 0u);
}

// Pieces are reused only once every record holding them is gone: a record still waiting in the
// store keeps its text, and one the store has finished with gives its memory to the next.
TEST(CommandCaptureTest, PiecesAreReusedOnlyAfterTheRecordLetsGoOfThem) {
    Harness h;
    const std::string first(300 * 1024, 'a');
    const std::string second(300 * 1024, 'b');
    h.capture.captureOutput(first);
    h.capture.captureOutput(P);
    ASSERT_EQ(h.records.size(), 1u);
    std::set<const char*> firstMemory;
    for (const QByteArray& piece : h.records[0].outputPieces) firstMemory.insert(piece.constData());
    EXPECT_GE(h.capture.spareBytes(), first.size());

    // The first record is still held (queued in the store): the second must not write into it.
    h.capture.captureOutput(second);
    h.capture.captureOutput(P);
    ASSERT_EQ(h.records.size(), 2u);
    EXPECT_EQ(h.records[0].output().toStdString(), first + P);
    EXPECT_EQ(h.records[1].output().toStdString(), second + P);
    for (const QByteArray& piece : h.records[1].outputPieces)
        EXPECT_EQ(firstMemory.count(piece.constData()), 0u);

    // Once the first record is gone, its memory carries the next one.
    h.records.erase(h.records.begin());
    h.capture.captureOutput(first);
    h.capture.captureOutput(P);
    ASSERT_EQ(h.records.size(), 2u);
    EXPECT_EQ(h.records[1].output().toStdString(), first + P);
    int reused = 0;
    for (const QByteArray& piece : h.records[1].outputPieces)
        reused += static_cast<int>(firstMemory.count(piece.constData()));
    EXPECT_GE(reused, 3);
    EXPECT_EQ(h.records[0].output().toStdString(), second + P);

    // A pause gives the kept memory back.
    h.capture.captureOutput("x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.capture.idleTimerActive(); }, 5000));
    EXPECT_EQ(h.capture.spareBytes(), 0u);
}

TEST(CommandCaptureTest, ContextIsReadAtTheMomentOfTheFlush) {
    Harness h;
    h.sessionId.reset();
    h.cwd.clear();
    h.capture.captureOutput(P);
    h.cwd = QStringLiteral("/tmp");
    h.sessionId = 42;
    h.capture.captureOutput("ls\r\n" + P);
    ASSERT_EQ(h.records.size(), 2u);
    EXPECT_EQ(h.records[0].cwd, QString());
    EXPECT_FALSE(h.records[0].sessionId.has_value());
    EXPECT_EQ(h.records[1].cwd, QStringLiteral("/tmp"));
    EXPECT_EQ(h.records[1].sessionId, std::optional<qint64>(42));
}

TEST(CommandCaptureTest, FlushOfEmptyOrWhiteSpaceCollectionStoresNothing) {
    Harness h;
    EXPECT_FALSE(h.capture.flushBuffer(0));
    h.capture.captureOutput(" \r\n\u00A0");
    EXPECT_FALSE(h.capture.flushBuffer(5));
    EXPECT_EQ(h.capture.collectedBytes(), std::string(" \r\n\u00A0").size());
    EXPECT_TRUE(h.records.empty());
}

TEST(CommandCaptureTest, FloodWithoutPromptKeepsMemoryBounded) {
    // A command printing 64 MiB without a prompt-like chunk end: with the real bound of 8 MiB
    // the collection never holds more than the bound plus one chunk, and nothing is lost.
    std::size_t storedBytes = 0;
    int records = 0;
    CommandCapture capture(
        [&](CapturedRecord r) {
            storedBytes += static_cast<std::size_t>(r.output().size());
            ++records;
        },
        {});
    const std::string chunk(64 * 1024, 'y');
    std::size_t peak = 0;
    std::size_t peakCapacity = 0;
    for (int i = 0; i < 1024; ++i) {
        capture.captureOutput(chunk);
        peak = std::max(peak, capture.collectedBytes());
        peakCapacity = std::max(peakCapacity, capture.heldCapacity());
    }
    EXPECT_LE(peak, CommandCapture::kMaxCollectedBytes + chunk.size());
    EXPECT_LE(peakCapacity, CommandCapture::kMaxCollectedBytes + 2 * chunk.size());
    EXPECT_EQ(records, 7);  // 64 MiB in pieces just over 8 MiB each; the rest is still collected
    EXPECT_EQ(storedBytes + capture.collectedBytes(), 1024 * chunk.size());
    capture.dispose();
    EXPECT_EQ(records, 8);
    EXPECT_EQ(storedBytes, 1024 * chunk.size());
    EXPECT_LT(capture.heldCapacity(), 64u);  // given back
}

}  // namespace
}  // namespace pellwyn
