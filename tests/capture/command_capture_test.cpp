#include "core/capture/command_capture.h"

#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <set>

#include "qt_print.h"

#include <string>
#include <vector>

namespace pellwyn::capture {
namespace {

// ---------------------------------------------------------------------------------------------
// Prompt recognition

struct PromptCase {
    // Becomes the suffix of the generated test's name, so it has to be unique within the suite and
    // made of letters, digits and underscores.
    const char* name;
    std::string chunk;
    bool prompt;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a parameter would be
// printed as a dump of its raw bytes.
void PrintTo(const PromptCase& c, std::ostream* os) {
    *os << c.name;
}

class LooksLikePromptTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(LooksLikePromptTest, Table) {
    EXPECT_EQ(CommandCapture::looksLikePrompt(GetParam().chunk), GetParam().prompt)
        << GetParam().name;
}

// What counts is the last character that is not white space, with Unicode spaces skipped as well.
// An escape sequence after the prompt hides it, since the chunk then ends in "h" or "m"; the same
// sequence before the prompt does no harm. "progress 50%" is accepted too: one chunk cannot tell
// such output from a prompt, which is why the capture also waits for silence before it ends a
// record.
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
// The lines a prompt is recognised by when the shell draws it again

struct VisibleLinesCase {
    const char* name;
    std::string text;
    std::vector<QByteArray> lines;
};

void PrintTo(const VisibleLinesCase& c, std::ostream* os) {
    *os << c.name;
}

class VisibleLinesTest : public ::testing::TestWithParam<VisibleLinesCase> {};

TEST_P(VisibleLinesTest, Table) {
    EXPECT_EQ(detail::visibleLines(GetParam().text), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleLinesTest,
    ::testing::Values(
        VisibleLinesCase{"plain", "a\r\n  b c \n\n", {"a", "b c"}},
        VisibleLinesCase{
            "colours_and_private_modes", "\x1B[?2004h\x1B[1;32mu@h\x1B[0m $ ", {"u@h $"}},
        VisibleLinesCase{"tabs_and_controls", "a\tb\x07\x7F\bc", {"a bc"}},
        VisibleLinesCase{"title_by_bel_and_st", "\x1B]0;t\x07x\x1B]2;u\x1B\\y", {"xy"}},
        VisibleLinesCase{"multibyte_text", "caf\u00E9 \u276F ", {"caf\u00E9 \u276F"}},
        // Character sets (as tput sgr0 writes them) and device control strings go whole.
        VisibleLinesCase{"character_set", "\x1B(B\x1B[mu@h $ ", {"u@h $"}},
        VisibleLinesCase{"device_control_string", "\x1BP1$r0m\x1B\\$ ", {"$"}},
        // A broken sequence ends where it breaks: the text and line ends after it stay.
        VisibleLinesCase{"escape_before_line_feed", "a\x1B\nb", {"a", "b"}},
        VisibleLinesCase{"control_sequence_broken_by_line_feed", "a\x1B[1\nb $ ", {"a", "b $"}},
        VisibleLinesCase{"cut_by_the_end", "$ \x1B[38;5", {"$"}},
        VisibleLinesCase{"string_cut_by_the_end", "$ \x1B]0;t", {"$"}},
        VisibleLinesCase{"empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Record boundaries, replayed from a table of steps against a fake sink and a fake clock.

constexpr qint64 kT0 = 1'700'000'000'000;

struct Step {
    enum Kind { Out, Input, Enter, Tick, Idle, Settle, Exit, Dispose, Foreground } kind;
    std::string text;
    qint64 value = 0;
};

Step out(std::string text) {
    return {Step::Out, std::move(text)};
}
// Something is sent to the shell (a key): its echo may follow.
Step input() {
    return {Step::Input, {}};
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
// The event loop runs until a chunk that looked like a prompt has had its silence.
Step settle() {
    return {Step::Settle, {}};
}
Step exitWith(int code) {
    return {Step::Exit, {}, code};
}
Step dispose() {
    return {Step::Dispose, {}};
}
// A program the shell started takes the terminal (value 1), or the shell has it back (0).
Step programRuns() {
    return {Step::Foreground, {}, 1};
}
Step shellBack() {
    return {Step::Foreground, {}, 0};
}

struct Expected {
    std::string command;
    std::string output;
    int exitCode;
    qint64 startMs;  // milliseconds after kT0
};

// Records are compared by position and number, so one too many fails as surely as one missing. The
// limit comes last so that scenarios which do not care about it can leave it out.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<Expected> records;
    // Bounds the head and the tail separately, so a record can hold up to twice this many bytes
    // before anything is left out.
    std::size_t outputLimitBytes = CommandCapture::kDefaultOutputLimitBytes;
};

void PrintTo(const Scenario& c, std::ostream* os) {
    *os << c.name;
}

class Harness {
  public:
    explicit Harness(std::size_t outputLimitBytes = CommandCapture::kDefaultOutputLimitBytes,
                     int idleMs = 200)
        : capture([this](CapturedRecord r) { records.push_back(std::move(r)); },
                  [this] {
                      return CaptureContext{cwd, sessionId};
                  },
                  CommandCapture::Options{idleMs, outputLimitBytes, [this] { return now; },
                                          CommandCapture::kPromptSettleMs,
                                          [this] { return !programHolds; }}) {}

    void run(const Step& step) {
        switch (step.kind) {
            case Step::Out:
                capture.captureOutput(step.text);
                break;
            case Step::Input:
                capture.inputSent();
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
            case Step::Settle:
                ASSERT_TRUE(capture.promptPending());
                ASSERT_TRUE(QTest::qWaitFor([&] { return !capture.promptPending(); }, 5000));
                break;
            case Step::Exit:
                capture.flushBuffer(static_cast<int>(step.value));
                break;
            case Step::Dispose:
                capture.dispose();
                break;
            case Step::Foreground:
                programHolds = step.value != 0;
                break;
        }
    }

    QDateTime now = QDateTime::fromMSecsSinceEpoch(kT0);
    bool programHolds = false;
    QString cwd = QStringLiteral("/home/tester");
    std::optional<qint64> sessionId = 7;
    std::vector<CapturedRecord> records;
    CommandCapture capture;
};

class RecordBoundaryTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(RecordBoundaryTest, Scenario) {
    const Scenario& s = GetParam();
    Harness h(s.outputLimitBytes);
    for (const Step& step : s.steps) {
        h.run(step);
        // Ends the scenario after a failed wait, so that the first broken step is reported and not
        // the mismatched records that would follow from it.
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Both lists are indexed by the same counter below, so unequal sizes must stop the test here.
    ASSERT_EQ(h.records.size(), s.records.size());
    for (std::size_t i = 0; i < s.records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const CapturedRecord& got = h.records[i];
        EXPECT_EQ(got.command.toStdString(), s.records[i].command);
        EXPECT_EQ(got.output().toStdString(), s.records[i].output);
        EXPECT_EQ(got.exitCode, s.records[i].exitCode);
        EXPECT_EQ(got.startTime.toMSecsSinceEpoch() - kT0, s.records[i].startMs);
        // No step changes the directory or the session, so these two values hold for records of
        // any scenario.
        EXPECT_EQ(got.cwd, QStringLiteral("/home/tester"));
        EXPECT_EQ(got.sessionId, std::optional<qint64>(7));
    }
}

// Eight bytes that end in "$ ", so a chunk ending in it looks like a prompt. The length matters in
// the scenario with a bound of 8, where the kept tail is exactly this prompt.
const std::string P = "u@h ~ $ ";

const std::string E = "\u00E9";  // two bytes in UTF-8

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordBoundaryTest,
    ::testing::Values(
        Scenario{"startup_output_is_first_record_stamped_at_its_prompt",
                 {out("Welcome\r\n"), tick(250), out("\x1B[?2004h" + P), tick(30), settle()},
                 {{"", "Welcome\r\n\x1B[?2004h" + P, 0, 250}}},
        Scenario{"one_record_per_command_with_echo_output_and_next_prompt",
                 {out(P), tick(1000), enter("ls"), out("l"), out("s"), out("\r\n"), tick(30),
                  out("a.txt  b.txt\r\n"), tick(20), out(P), tick(2000), enter("false"),
                  out("false\r\n"), out(P), settle()},
                 {{"", P, 0, 0},
                  {"ls", "ls\r\na.txt  b.txt\r\n" + P, 0, 1000},
                  {"false", "false\r\n" + P, 0, 3050}}},
        Scenario{"two_prompts_in_a_row",
                 {out(P), tick(500), enter(""), out("\r\n"), out(P), settle()},
                 {{"", P, 0, 0}, {"", "\r\n" + P, 0, 0}}},
        Scenario{"white_space_only_output_is_carried_into_next_record",
                 {out(P), tick(100), out("\r\n  \r\n"), idle(), out("\r\n"), tick(10),
                  out("hello\r\n" + P), settle()},
                 {{"", P, 0, 0}, {"", "\r\n  \r\n\r\nhello\r\n" + P, 0, 0}}},
        // Pauses longer than the idle flush do not cut a command's record: one per command.
        Scenario{
            "a_command_that_pauses_stays_one_record_until_its_prompt",
            {out(P), tick(100), enter("tail -f log"), out("tail -f log\r\nline1\r\n"), tick(10000),
             idle(), out("line2\r\n"), tick(10000), idle(), out("^C\r\n" + P), settle()},
            {{"", P, 0, 0},
             {"tail -f log", "tail -f log\r\nline1\r\nline2\r\n^C\r\n" + P, 0, 100}}},
        Scenario{"prompt_followed_by_bracketed_paste_waits_for_idle",
                 {out("$ \x1B[?2004h"), tick(5000), idle()},
                 {{"", "$ \x1B[?2004h", 0, 5000}}},
        Scenario{"exit_flushes_with_shell_code_and_nothing_follows",
                 {out(P), enter("exit 3"), out("exit 3\r\nexit\r\n"), exitWith(3), dispose()},
                 {{"", P, 0, 0}, {"exit 3", "exit 3\r\nexit\r\n", 3, 0}}},
        Scenario{"exit_right_after_a_prompt_ends_the_record_there",
                 {out(P), tick(70), enter("ls"), out("ls\r\nx\r\n" + P), exitWith(2)},
                 {{"", P, 0, 0}, {"ls", "ls\r\nx\r\n" + P, 2, 70}}},
        Scenario{"close_mid_command_flushes_partial_output_with_zero",
                 {out(P), tick(300), enter("sleep 100"), out("sleep 100\r\npartial"), dispose()},
                 {{"", P, 0, 0}, {"sleep 100", "sleep 100\r\npartial", 0, 300}}},
        Scenario{"prompt_after_close_is_stored_at_once",
                 {out(P), tick(300), enter("sleep 100"), out("sleep 100\r\n"), dispose(),
                  out("^C\r\n" + P)},
                 {{"", P, 0, 0}, {"sleep 100", "sleep 100\r\n", 0, 300}, {"", "^C\r\n" + P, 0, 0}}},
        Scenario{"later_enters_before_a_flush_do_not_replace_the_first",
                 {out(P), enter("cat"), out("cat\r\n"), enter("typed into cat"),
                  out("typed into cat\r\n"), out("^D\r\n" + P), enter("pwd"),
                  out("pwd\r\n/x\r\n" + P), settle()},
                 {{"", P, 0, 0},
                  {"cat", "cat\r\ntyped into cat\r\n^D\r\n" + P, 0, 0},
                  {"pwd", "pwd\r\n/x\r\n" + P, 0, 0}}},
        // The line as entered stands for its echo (here the shell echoed nothing before Enter).
        Scenario{"enter_without_a_following_flush_stays_pending",
                 {out(P), enter("clear"), out("\r\n"), idle(), out("\x1B[H\x1B[2J" + P), settle()},
                 {{"", P, 0, 0}, {"clear", "clear\r\n\x1B[H\x1B[2J" + P, 0, 0}}},
        // An HTML file is cut into chunks that end in ">": without a pause it is one record.
        Scenario{
            "chunks_ending_in_a_prompt_character_without_a_pause_are_one_record",
            {out(P), tick(100), enter("cat index.html"), out("cat index.html\r\n<html>"), tick(5),
             out("<body>"), tick(49), out("</body></html>\r\n"), out(P), settle()},
            {{"", P, 0, 0},
             {"cat index.html", "cat index.html\r\n<html><body></body></html>\r\n" + P, 0, 100}}},
        // A prompt-like chunk followed by silence ends its record, whether the silence is seen
        // by the timer or only when the next chunk arrives late; the next record starts at it.
        Scenario{"prompt_followed_by_silence_is_a_boundary_at_its_time",
                 {out(P), tick(100), enter("make"), out("make\r\n"), tick(10), out("step 1 > "),
                  settle(), tick(500), out("step 2\r\n"), tick(10), out("step 3 > "), tick(80),
                  out("end\r\n" + P), settle()},
                 {{"", P, 0, 0},
                  {"make", "make\r\nstep 1 > ", 0, 100},
                  {"", "step 2\r\nstep 3 > ", 0, 110},
                  {"", "end\r\n" + P, 0, 620}}},
        // The same output while make holds the terminal: its questions are no prompts of the
        // shell, and the record ends at the shell's own.
        Scenario{
            "prompt_like_output_of_a_running_program_is_no_boundary",
            {out(P), tick(100), enter("make"), out("make\r\n"), programRuns(), tick(10),
             out("step 1 > "), settle(), tick(500), out("step 2\r\n"), tick(10), out("step 3 > "),
             tick(80), out("end\r\n"), shellBack(), out(P), settle()},
            {{"", P, 0, 0}, {"make", "make\r\nstep 1 > step 2\r\nstep 3 > end\r\n" + P, 0, 100}}},
        // Output beyond two bounds keeps its head and tail with a line saying what is missing.
        Scenario{
            "long_record_keeps_head_and_tail_with_a_marker",
            {out(P), tick(100), enter("yes"), out("0123456789"), out("abcdefghij"),
             out("KLMNOPQRST"), out("^C\r\n" + P), settle()},
            {{"", P, 0, 0},
             {"yes", "yes\r\n01234567\r\n[\u2026 26 bytes not stored \u2026]\r\n" + P, 0, 100}},
            8},
        Scenario{"marker_after_a_head_ending_in_a_line_feed_needs_no_line_break",
                 {out(P), tick(100), out(std::string(40, '\n')), out(std::string(40, ' ')),
                  out("x" + P), settle()},
                 {{"", P, 0, 0},
                  {"",
                   std::string(16, '\n') + "[\u2026 57 bytes not stored \u2026]\r\n" +
                       std::string(7, ' ') + "x" + P,
                   0, 0}},
                 16},
        // The cut never splits a character: its pieces count as left out.
        Scenario{"cut_inside_multi_byte_characters_drops_them_whole",
                 {out(P), tick(100), out("ab" + repeat(E, 11) + "$ "), settle()},
                 {{"", P, 0, 0},
                  {"",
                   "ab" + repeat(E, 2) + "\r\n[\u2026 14 bytes not stored \u2026]\r\n" +
                       repeat(E, 2) + "$ ",
                   0, 0}},
                 7},
        Scenario{"at_exactly_two_bounds_nothing_is_left_out",
                 {out(P), tick(100), out("0123456789ab"), out("cdef"), out("$ "), settle()},
                 {{"", P, 0, 0}, {"", "0123456789abcdef$ ", 0, 0}},
                 9},
        Scenario{
            "zero_bound_stores_commands_without_output",
            {out("Welcome\r\n" + P), tick(100), enter("ls"), out("ls\r\nfile\r\n" + P), tick(100),
             out("idle output\r\n"), idle(), enter("pwd"), out("pwd\r\n/\r\n" + P), settle()},
            {{"ls", "", 0, 100}, {"pwd", "", 0, 200}},
            0},
        // The shell's line editor draws its prompt again when the window changes size; with no
        // line sent that is no record of its own, and the entered line stands for it.
        Scenario{
            "prompt_drawn_again_without_a_command_is_replaced_by_the_entered_line",
            {out(P), settle(), tick(100), out("\x1B[?2004l\r\x1B[?2004h" + P), settle(),
             out("\r\x1B[K" + P), idle(), tick(100), enter("ls"), out("ls\r\nx\r\n" + P), settle()},
            {{"", P, 0, 0}, {"ls", "ls\r\nx\r\n" + P, 0, 200}}},
        Scenario{
            "two_line_prompt_drawn_again_is_replaced_by_the_entered_line",
            {out("\x1B]0;title\x07u@h ~\r\n$ "), settle(), out("\r$ "), settle(),
             out("\r\x1B[1Au@h ~\r\n$ "), settle(), enter("pwd"), out("pwd\r\n/\r\n$ "), settle()},
            {{"", "\x1B]0;title\x07u@h ~\r\n$ ", 0, 0}, {"pwd", "pwd\r\n/\r\n$ ", 0, 0}}},
        // A pause while typing is no record; the command starts at Enter, and its line as
        // entered stands for the echo, also when the line editor drew the prompt and the typed
        // text again meanwhile.
        Scenario{"a_line_typed_at_the_prompt_waits_through_pauses",
                 {out(P), settle(), tick(100), input(), out("g"), out("it sta"), tick(6000), idle(),
                  out("\r" + P + "git sta"), idle(), enter("git status"),
                  out("tus\r\nclean\r\n" + P), settle()},
                 {{"", P, 0, 0}, {"git status", "git status\r\nclean\r\n" + P, 0, 6100}}},
        // Typing a prompt character, erasing or interrupting the line: the line editor's work,
        // none of which is kept (an erased line may hold a secret).
        Scenario{"typed_prompt_characters_an_erased_and_an_interrupted_line_are_not_kept",
                 {out(P), settle(), tick(100), input(), out("echo a >"), settle(), out(" b"),
                  out("\b\b\b\b\b\b\b\b\x1B[K"), tick(60), out("\r\x1B[K" + P), settle(), out("gi"),
                  out("^C\r\n" + P), settle(), enter("ls"), out("ls\r\n" + P), settle()},
                 {{"", P, 0, 0}, {"ls", "ls\r\n" + P, 0, 160}}},
        // A line typed with a secret and erased with Ctrl-U (the line editor moves back over it
        // and clears the rest of the line) leaves nothing of it in the record.
        Scenario{"a_line_erased_before_enter_is_not_kept",
                 {out(P), settle(), tick(100), input(), out("mysql -pSECRET"),
                  out(std::string(14, '\b') + "\x1B[K"), out("ls"), enter("ls"), out("\r\n"),
                  out("x\r\n" + P), settle()},
                 {{"", P, 0, 0}, {"ls", "ls\r\nx\r\n" + P, 0, 100}}},
        // A prompt the capture does not recognise: the next line entered after a pause ends the
        // record (a line entered while output still flows is input to the running command).
        Scenario{"a_line_entered_after_a_pause_ends_a_record_without_a_recognised_prompt",
                 {out(P), settle(), enter("make"), out("make\r\ndone\r\n\u276F "), idle(),
                  tick(100), enter("ls"), out("ls\r\nx\r\n" + P), settle()},
                 {{"", P, 0, 0},
                  {"make", "make\r\ndone\r\n\u276F ", 0, 0},
                  {"ls", "ls\r\nx\r\n" + P, 0, 100}}},
        // Output that is not the line editor's still ends at a prompt; so does an empty line sent.
        Scenario{
            "other_output_at_the_prompt_and_an_empty_line_are_records",
            {out(P), settle(), tick(100), out("\r\n[1]+  Done  make\r\n" + P), settle(), tick(100),
             enter(""), out("\r\n" + P), settle()},
            {{"", P, 0, 0}, {"", "\r\n[1]+  Done  make\r\n" + P, 0, 0}, {"", "\r\n" + P, 0, 100}}},
        // A background job's output at the prompt is flushed after a pause as always; the line
        // typed after it waits for its Enter.
        Scenario{
            "background_output_at_the_prompt_is_flushed_after_a_pause",
            {out(P), settle(), tick(100), out("server: ready\r\n"), idle(), input(), out("ls"),
             idle(), enter("ls"), out("\r\nx\r\n" + P), settle()},
            {{"", P, 0, 0}, {"", "server: ready\r\n", 0, 0}, {"ls", "ls\r\nx\r\n" + P, 0, 100}}},
        // Without any input, what a program writes on the prompt's line is no echo.
        Scenario{
            "output_on_the_prompt_line_without_input_is_a_record",
            {out(P), settle(), tick(100), out("job done >"), settle(), out("\r" + P), settle()},
            {{"", P, 0, 0}, {"", "job done >", 0, 0}, {"", "\r" + P, 0, 100}}},
        // The shell's exit stores what is there, typed or not.
        Scenario{"exit_at_the_prompt_stores_the_typed_line",
                 {out(P), settle(), out("exi"), exitWith(0)},
                 {{"", P, 0, 0}, {"", "exi", 0, 0}}},
        Scenario{"unicode_output_is_kept_exactly",
                 {out("\u00C4rger \u2603 \U0001F600\r\n\x1B[1m" + P), settle()},
                 {{"", "\u00C4rger \u2603 \U0001F600\r\n\x1B[1m" + P, 0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Single behaviours that a step table does not show well.

TEST(CommandCaptureTest, PromptSetsCommandStartToItsTimeOnceItsSilenceHasPassed) {
    Harness h(CommandCapture::kDefaultOutputLimitBytes, 60'000);  // no idle flush meanwhile
    EXPECT_FALSE(h.capture.commandStart().has_value());
    h.capture.captureOutput("output\r\n");
    // Ordinary output does not set a start time; only a prompt does, and only once its silence has
    // passed.
    EXPECT_FALSE(h.capture.commandStart().has_value());
    // Moves the clock between the output and the prompt, so that the two possible start times
    // differ.
    h.now = h.now.addSecs(3);
    h.capture.captureOutput(P);
    EXPECT_TRUE(h.capture.promptPending());
    // The prompt is held back at first, because more output arriving right away would show that it
    // was no prompt.
    EXPECT_TRUE(h.records.empty());
    h.now = h.now.addSecs(1);  // the timer's own wait is what counts, not this clock
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.records.empty(); }, 5000));
    ASSERT_TRUE(h.capture.commandStart().has_value());
    // 3000 and not 4000: the start is when the prompt arrived, not when the silence ended or the
    // record was stored.
    EXPECT_EQ(h.capture.commandStart()->toMSecsSinceEpoch(), kT0 + 3000);
    EXPECT_EQ(h.records[0].startTime.toMSecsSinceEpoch(), kT0 + 3000);
}

// A prompt's record goes with the directory the tab had when the prompt arrived: the prompt
// itself may change it (a "cd") before its silence has passed.
TEST(CommandCaptureTest, RecordCarriesTheContextOfItsPromptChunk) {
    // With an idle time of one minute, only the prompt's own silence can end the record within
    // this test.
    Harness h(CommandCapture::kDefaultOutputLimitBytes, 60'000);
    h.capture.captureOutput(P);
    // Changed while the prompt is still pending. Reading the context when the record is stored
    // would pick up these new values and fail the checks below.
    h.cwd = QStringLiteral("/elsewhere");
    h.sessionId = 8;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.records.empty(); }, 5000));
    EXPECT_EQ(h.records[0].cwd, QStringLiteral("/home/tester"));
    EXPECT_EQ(h.records[0].sessionId, std::optional<qint64>(7));
}

// A command goes with the directory of the prompt it was entered at, not with one the tab
// learns while it runs (a poll that sees a "cd" inside a script).
TEST(CommandCaptureTest, CommandCarriesTheContextOfItsEnter) {
    Harness h(CommandCapture::kDefaultOutputLimitBytes, 60'000);
    h.capture.captureOutput(P);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.records.empty(); }, 5000));
    h.capture.commandEntered(QStringLiteral("cd /tmp && make"));
    h.cwd = QStringLiteral("/tmp");
    h.capture.captureOutput("cd /tmp && make\r\nok\r\n");
    h.capture.captureOutput(P);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.records.size() == 2; }, 5000));
    EXPECT_EQ(h.records[1].command, QStringLiteral("cd /tmp && make"));
    EXPECT_EQ(h.records[1].cwd, QStringLiteral("/home/tester"));
}

TEST(CommandCaptureTest, EveryChunkRestartsTheIdleTimer) {
    // A minute is far longer than the test takes, so the timer stays active throughout and its
    // remaining time can be read.
    Harness h(CommandCapture::kDefaultOutputLimitBytes, 60'000);
    h.capture.captureOutput("a");
    // A real sleep, since the fake clock has no influence on a QTimer. No events are processed
    // meanwhile.
    QThread::msleep(3000);
    // A timer this long is kept to whole seconds: it has run on by at least two of them.
    const int ranOn = h.capture.idleRemainingMs();
    // Three seconds have passed and rounding may hide up to one of them, so at least two must be
    // gone from the sixty.
    EXPECT_LE(ranOn, 58'000);
    h.capture.captureOutput("b");
    EXPECT_GT(h.capture.idleRemainingMs(), ranOn);  // started again by the second chunk
}

TEST(CommandCaptureTest, DisposeStopsTheTimerButLaterPromptsStillFlush) {
    Harness h;
    h.capture.captureOutput("partial");
    ASSERT_TRUE(h.capture.idleTimerActive());
    h.capture.dispose();
    // dispose() stores the partial output itself, before it returns; no event loop has run up to
    // this point.
    ASSERT_EQ(h.records.size(), 1u);
    EXPECT_FALSE(h.capture.idleTimerActive());

    // Output after dispose() is still collected, but it no longer starts a timer, so only a prompt
    // or an explicit flush can turn it into a record.
    h.capture.captureOutput("logout\r\n");
    EXPECT_FALSE(h.capture.idleTimerActive());
    QTest::qWait(120);  // three idle intervals: nothing is flushed by a timer any more
    EXPECT_EQ(h.records.size(), 1u);
    h.capture.captureOutput("$ ");
    // Stored inside the call, without waiting for silence: after dispose() there is no timer left
    // that could end the wait.
    EXPECT_EQ(h.records.size(), 2u);
}

TEST(CommandCaptureTest, FloodBecomesOneRecordWithHeadMarkerAndTailInBoundedMemory) {
    // 100 MiB without a prompt or a pause, each 64 KiB chunk of one letter: memory never passes
    // the head buffer and the tail ring, and the record holds the first and last 256 KiB.
    Harness h;
    constexpr std::size_t kChunk = 64 * 1024;
    constexpr int kChunks = 1600;
    // 256 KiB, which is four of the 64 KiB chunks. The loops below that build the expected head
    // and tail count to four for this reason.
    constexpr std::size_t kBound = CommandCapture::kDefaultOutputLimitBytes;
    std::string chunk(kChunk, ' ');
    std::size_t peak = 0;
    for (int i = 0; i < kChunks; ++i) {
        // The letters make a chunk's position visible. The first four chunks are "a" to "d"; the
        // last four, 1596 to 1599, are "k" to "n" because 1596 % 26 = 10. A swapped or shifted
        // head or tail would not match.
        chunk.assign(kChunk, static_cast<char>('a' + i % 26));
        h.capture.captureOutput(chunk);
        // Measured after each chunk, because a buffer that grew and shrank again would go
        // unnoticed if only the end were checked.
        peak = std::max(peak, h.capture.heldCapacity());
    }
    EXPECT_LE(peak, 2 * kBound);
    // Letters do not look like a prompt, and the idle timer cannot fire because the loop above
    // never returns to the event loop.
    EXPECT_TRUE(h.records.empty());
    // Counts what was fed in, 1600 x 65,536 = 104,857,600 bytes, although only a small part of it
    // is still held.
    EXPECT_EQ(h.capture.collectedBytes(), kChunks * kChunk);
    ASSERT_TRUE(h.capture.flushBuffer(0));
    ASSERT_EQ(h.records.size(), 1u);
    const CapturedRecord& r = h.records[0];

    std::string head, tail;
    for (int i = 0; i < 4; ++i) head += std::string(kChunk, static_cast<char>('a' + i % 26));
    for (int i = kChunks - 4; i < kChunks; ++i)
        tail += std::string(kChunk, static_cast<char>('a' + i % 26));
    // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print two strings of 256 KiB each
    // when they differ.
    EXPECT_TRUE(r.head.toStdString() == head);
    EXPECT_TRUE(r.tail.toStdString() == tail);
    // 104,857,600 bytes fed in less 524,288 kept gives 104,333,312, the number that the marker
    // line shows below with its thousands grouped.
    EXPECT_EQ(r.omittedBytes, qint64(kChunks * kChunk - 2 * kBound));
    EXPECT_TRUE(r.output().toStdString() ==
                head + "\r\n[\u2026 104,333,312 bytes not stored \u2026]\r\n" + tail);

    // The ring stays for the next record until a pause gives it back; the head went with it.
    EXPECT_EQ(h.capture.collectedBytes(), 0u);
    // Exactly one bound, the size of the tail ring. Keeping it saves the next long record a new
    // allocation.
    EXPECT_EQ(h.capture.spareBytes(), kBound);
    // One more byte starts the idle timer again. When that pause ends, the byte is stored and the
    // ring is released, which leaves no capacity at all.
    h.capture.captureOutput("x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.capture.idleTimerActive(); }, 5000));
    EXPECT_EQ(h.capture.heldCapacity(), 0u);
}

TEST(CommandCaptureTest, OmittedLineGroupsThousands) {
    // Commas are set every three digits from the right, so 999 and 1000 lie on either side of the
    // first one. The noun does not change with the number: a single byte also reads "1 bytes".
    const std::pair<qint64, const char*> cases[] = {
        {1, "[\u2026 1 bytes not stored \u2026]"},
        {999, "[\u2026 999 bytes not stored \u2026]"},
        {1000, "[\u2026 1,000 bytes not stored \u2026]"},
        {29475712, "[\u2026 29,475,712 bytes not stored \u2026]"},
        {1234567890123, "[\u2026 1,234,567,890,123 bytes not stored \u2026]"},
    };
    for (const auto& [bytes, line] : cases)
        EXPECT_EQ(CapturedRecord::omittedLine(bytes).toStdString(), std::string(line)) << bytes;
}

TEST(CommandCaptureTest, KeepHeadOnlyCountsTheTailAsLeftOut) {
    CapturedRecord r;
    r.head = "first\r\n";
    r.tail = "last";
    r.omittedBytes = 10;
    // The tail's 4 bytes join the 10 already left out, which makes 14. No line break is added
    // before the marker as the head ends in one, and none comes after it as no tail follows.
    r.keepHeadOnly();
    EXPECT_EQ(r.output().toStdString(), "first\r\n[\u2026 14 bytes not stored \u2026]");
    CapturedRecord shortOne;
    shortOne.head = "only";
    // With no tail and nothing left out there is nothing to report, so a short record comes
    // through without a marker.
    shortOne.keepHeadOnly();
    EXPECT_EQ(shortOne.output().toStdString(), "only");
}

TEST(CommandCaptureTest, OutputLimitSettingIsReadInKib) {
    // Zero is a valid setting, storing no output, and must not be confused with nullopt, which
    // means that the text was not a usable number. Spaces around the number are ignored, 64
    // becomes 65,536 bytes, and a number that is too large is cut to the maximum and not rejected.
    // Negative numbers, fractions, words and empty text are refused.
    const std::pair<const char*, std::optional<std::size_t>> cases[] = {
        {"256", 256 * 1024},    {"0", 0},
        {" 64 ", 64 * 1024},    {"99999999999", CommandCapture::kMaxOutputLimitBytes},
        {"-1", std::nullopt},   {"1.5", std::nullopt},
        {"lots", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(CommandCapture::outputLimitFromKib(QString::fromLatin1(text)), bytes) << text;
}

TEST(CommandCaptureTest, ContextIsReadAtTheMomentOfAFlushWithoutPrompt) {
    Harness h;
    // No session and no directory is a valid context: the record is stored all the same, with both
    // left empty.
    h.sessionId.reset();
    h.cwd.clear();
    h.capture.captureOutput("boot\r\n");
    h.capture.flushBuffer(0);
    // Set after the first flush. The second record must show the new values, so no context may be
    // carried over from one record to the next.
    h.cwd = QStringLiteral("/tmp");
    h.sessionId = 42;
    h.capture.captureOutput("ls\r\n");
    h.capture.flushBuffer(0);
    ASSERT_EQ(h.records.size(), 2u);
    EXPECT_EQ(h.records[0].cwd, QString());
    EXPECT_FALSE(h.records[0].sessionId.has_value());
    EXPECT_EQ(h.records[1].cwd, QStringLiteral("/tmp"));
    EXPECT_EQ(h.records[1].sessionId, std::optional<qint64>(42));
}

TEST(CommandCaptureTest, FlushOfEmptyOrWhiteSpaceCollectionStoresNothing) {
    Harness h;
    // The return value tells whether a record was stored; an empty collection gives none and does
    // not reach the sink.
    EXPECT_FALSE(h.capture.flushBuffer(0));
    h.capture.captureOutput(" \r\n\u00A0");
    // The no-break space counts as white space as well, so nothing is stored, and the exit code 5
    // appears in no record.
    EXPECT_FALSE(h.capture.flushBuffer(5));
    // A refused flush does not discard anything: the five bytes, two of them for the no-break
    // space, stay collected and will open the next record.
    EXPECT_EQ(h.capture.collectedBytes(), std::string(" \r\n\u00A0").size());
    EXPECT_TRUE(h.records.empty());
}

}  // namespace
}  // namespace pellwyn::capture
