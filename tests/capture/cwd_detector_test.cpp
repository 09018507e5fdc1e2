/*
 * Checks how a directory and a tab title are read out of terminal output and turned into updates.
 * Text goes to a CwdDetector in chunks: search() looks through one chunk on its own, while
 * detect() carries an unfinished line from call to call, so its tests feed one detector in stream
 * order. The prompt found, or the answer of a poll, is compared with the current title and
 * directory to give a CwdChange, which applyCwdChange() stores and reports through callbacks.
 * Plain regular expressions serve as a second implementation to compare against.
 */
#include "core/capture/cwd_detector.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "qt_print.h"

#include <random>
#include <string>
#include <vector>

namespace pellwyn::capture {
namespace {

// Passed to the detector as a function, so the real HOME and USER of the machine running the tests
// have no influence on what "~" expands to.
CwdEnvironment testerEnvironment() {
    return {QStringLiteral("/home/tester"), QStringLiteral("tester")};
}

// ---------------------------------------------------------------------------------------------
// Prompt detection

struct DetectCase {
    const char* name;
    std::string chunk;
    std::optional<PromptDirectory::Kind> kind;  // none: nothing detected
    const char* path = "";
    const char* title = "";
};

void PrintTo(const DetectCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr auto Path = PromptDirectory::Kind::Path;
constexpr auto NameOnly = PromptDirectory::Kind::NameOnly;

class DetectCwdTest : public ::testing::TestWithParam<DetectCase> {};

// Uses search(), which takes a match from anywhere in the chunk and needs no earlier calls. The
// row program_output_taken_for_prompt, whose match is followed by a line break, would give nothing
// through detect().
TEST_P(DetectCwdTest, Table) {
    const DetectCase& c = GetParam();
    CwdDetector detector(testerEnvironment);
    const auto found = detector.search(c.chunk);
    if (!c.kind) {
        // The message is evaluated on failure alone, that is when found holds a value, so
        // dereferencing it here is valid.
        EXPECT_FALSE(found.has_value()) << found->name.toStdString();
        return;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->kind, *c.kind);
    EXPECT_EQ(found->path.toStdString(), c.path);
    EXPECT_EQ(found->name.toStdString(), c.title);
}

// A path runs up to the next white space or the end of the chunk. In "~/src/app" the "~" becomes
// /home/tester and the last component, app, is the title; "~/src/" keeps its slash and is itself
// the title. User and host are word characters with white space right after the host, so
// tester@my-host fails at the "-". ESC[?2004h is not removed and its final letter joins the user
// word as htester, which still matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectCwdTest,
    ::testing::Values(
        DetectCase{"home_relative", "tester@box ~/src/app % ", Path, "/home/tester/src/app", "app"},
        DetectCase{"home_alone", "tester@box ~ % ", Path, "/home/tester", "~"},
        DetectCase{"home_with_slash", "tester@box ~/ % ", Path, "/home/tester/", "~"},
        DetectCase{"absolute", "tester@box /etc % ", Path, "/etc", "etc"},
        DetectCase{"absolute_deep", "root@srv1 /usr/local/share # ", Path, "/usr/local/share",
                   "share"},
        DetectCase{"path_at_end_of_chunk", "tester@box ~/src", Path, "/home/tester/src", "src"},
        DetectCase{"trailing_slash_titles_whole_path", "tester@box ~/src/ $ ", Path,
                   "/home/tester/src/", "~/src/"},
        DetectCase{"name_only_on", "tester@box app on \uE0A0 main\r\n\u276F ", NameOnly, "", "app"},
        DetectCase{"name_only_via", "tester@box app via \U0001F40D v3.11\r\n", NameOnly, "", "app"},
        DetectCase{"name_only_with_dot_and_dash", "tester@box my-app.v2 on main ", NameOnly, "",
                   "my-app.v2"},
        DetectCase{"name_without_on_or_via", "tester@box app $ ", std::nullopt},
        DetectCase{"host_with_hyphen", "tester@my-host ~/src % ", std::nullopt},
        DetectCase{"host_with_dot", "tester@box.local ~/src % ", std::nullopt},
        DetectCase{"colour_codes", "\x1B[1;32mtester@box\x1B[0m \x1B[34m~/src/app\x1B[0m % ", Path,
                   "/home/tester/src/app", "app"},
        DetectCase{"window_title_sequence_removed", "\x1B]0;tester@box: ~/x\x07tester@box /tmp $ ",
                   Path, "/tmp", "tmp"},
        DetectCase{"title_sequence_alone", "\x1B]0;tester@box: ~\x07$ ", std::nullopt},
        DetectCase{"private_mode_left_in", "\x1B[?2004htester@box ~/src $ ", Path,
                   "/home/tester/src", "src"},
        DetectCase{"private_mode_breaks_the_path", "tester@box \x1B[?25l~/src $ ", std::nullopt},
        DetectCase{"unicode_word_characters", "j\u00FCrgen@h\u00F6st ~/projekte/\u00FCber % ", Path,
                   "/home/tester/projekte/\u00FCber", "\u00FCber"},
        DetectCase{"program_output_taken_for_prompt", "mail for bob@server /var/mail/bob\r\n", Path,
                   "/var/mail/bob", "bob"},
        DetectCase{"first_prompt_in_chunk_wins", "a@b ~/one $ \r\na@b ~/two $ ", Path,
                   "/home/tester/one", "one"},
        DetectCase{"prompt_after_unmatched_address", "mail: a@b.c\r\ntester@box /srv/www $ ", Path,
                   "/srv/www", "www"},
        DetectCase{"white_space_between_spans_lines", "tester@box\r\n~/src $ ", Path,
                   "/home/tester/src", "src"},
        DetectCase{"two_line_prompt", "tester@box ~/src/app on main\r\n$ ", Path,
                   "/home/tester/src/app", "app"},
        DetectCase{"root_alone_is_too_short", "tester@box / $ ", std::nullopt},
        DetectCase{"no_at_sign", "total 0\r\n~/src /etc\r\n", std::nullopt},
        DetectCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetectCwdTest, TildeExpansionFallsBackToUserThenGivesUp) {
    const std::string chunk = "tester@box ~/src % ";
    CwdDetector userOnly([] { return CwdEnvironment{std::nullopt, QStringLiteral("ann")}; });
    EXPECT_EQ(userOnly.detect(chunk)->path, QStringLiteral("/Users/ann/src"));

    // Without HOME or USER a "~" path cannot be made absolute: the title still follows, the
    // directory is left to the polls.
    CwdDetector neither([] { return CwdEnvironment{}; });
    const auto found = neither.detect(chunk);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->path.isEmpty());
    EXPECT_EQ(found->name, QStringLiteral("src"));
    const CwdChange change =
        cwdChangeFromPrompt(*found, QStringLiteral("Shell 1"), QStringLiteral("/old"));
    EXPECT_EQ(change.title, std::optional<QString>(QStringLiteral("src")));
    EXPECT_FALSE(change.cwd.has_value());
}

// A stream of chunks: only the line the shell's output ends on can hold its prompt.
struct StreamCase {
    const char* name;
    std::vector<std::string> chunks;
    // What each chunk reveals: "" for nothing, else the path (or "name:" and the title of a
    // name-only prompt).
    std::vector<const char*> found;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class DetectStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DetectStreamTest, Table) {
    const StreamCase& c = GetParam();
    ASSERT_EQ(c.chunks.size(), c.found.size());
    // One detector for the whole row: the unfinished last line it remembers from one chunk is what
    // lets the next chunk complete a prompt.
    CwdDetector detector(testerEnvironment);
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
        const auto got = detector.detect(c.chunks[i]);
        std::string shown;
        if (got)
            shown =
                got->kind == NameOnly ? "name:" + got->name.toStdString() : got->path.toStdString();
        EXPECT_EQ(shown, c.found[i]) << "chunk " << i;
    }
}

// The end of a chunk also ends a path, so a cut path is reported twice: "~/sr" gives
// /home/tester/sr, then the carried line joined with "c/app % " gives /home/tester/src/app. A line
// break discards what was carried, so after "tester@bo" the line "x ~/src % " has no user and
// host. Echoed "l" and "s" do not report the prompt again, yet a new prompt on the same line is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectStreamTest,
    ::testing::Values(
        StreamCase{"prompt_at_the_end",
                   {"ls\r\nfile\r\ntester@box ~/src/app % "},
                   {"/home/tester/src/app"}},
        StreamCase{"prompt_like_output_earlier_in_the_chunk",
                   {"tester@box /etc/one $ \r\nann@host /srv/two % \r\nplain line\r\n"},
                   {""}},
        StreamCase{"prompt_like_output_then_the_prompt",
                   {"ann@host /srv/two % \r\nmore\r\ntester@box /tmp $ "},
                   {"/tmp"}},
        StreamCase{"cut_inside_the_user_word",
                   {"out\r\ntes", "ter@box ~/src % "},
                   {"", "/home/tester/src"}},
        StreamCase{"cut_inside_the_path",
                   {"done\r\ntester@box ~/sr", "c/app % "},
                   {"/home/tester/sr", "/home/tester/src/app"}},
        StreamCase{"cut_inside_a_colour_sequence",
                   {"\r\n\x1B[1;3", "2mtester@box\x1B[0m /usr/lib $ "},
                   {"", "/usr/lib"}},
        StreamCase{
            "cut_inside_a_name_only_prompt", {"\r\ntester@box app o", "n main "}, {"", "name:app"}},
        StreamCase{"a_line_break_drops_the_cut_start", {"tester@bo", "\r\nx ~/src % "}, {"", ""}},
        // What the user types after a prompt is echoed on its line: the prompt is not seen again.
        StreamCase{"typed_text_after_the_prompt",
                   {"tester@box ~/src % ", "l", "s"},
                   {"/home/tester/src", "", ""}},
        StreamCase{"each_prompt_on_one_line_is_seen",
                   {"a@b /srv/d1 $ ", "a@b /srv/d2 $ ", "a@b /srv/d3 $ "},
                   {"/srv/d1", "/srv/d2", "/srv/d3"}},
        StreamCase{"output_after_the_prompt_on_a_new_line",
                   {"tester@box /etc $ ", "\r\nhello"},
                   {"/etc", ""}},
        StreamCase{"an_overlong_line_is_not_carried",
                   {"\r\ntester@box", std::string(CwdDetector::kMaxCarriedLine, 'x'), " ~/a % "},
                   {"", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The hand-written sequence removal and the narrowed search must behave exactly like the plain
// patterns applied to the whole chunk. Compared on a table and on generated chunks.

const QRegularExpression& referenceStrip() {
    // Built once and shared by later calls. The first half takes ESC [ with digits and semicolons
    // up to a letter, so a "?" or ":" keeps the sequence in the text; the second takes ESC ] up to
    // the next bell, line breaks included.
    static const QRegularExpression re(
        QStringLiteral("\x1B\\[[0-9;]*[A-Za-z]|\x1B\\][^\x07]*\x07"));
    return re;
}

// Removal is a single pass: text that moves together when a sequence goes is not searched again.
// ESC, ESC[0m and "[m" in a row therefore leave ESC[m behind, and ansiStrip() has to match that.
std::string referenceStripText(const std::string& in) {
    QString text = QString::fromStdString(in);
    text.remove(referenceStrip());
    return text.toStdString();
}

// Patterns are tried by kind and not by position: a "~" prompt wins over an absolute one before
// it, and a name-only prompt counts when neither path pattern matches. "a@b /etc c@d ~/src " gives
// /home/tester/src.
std::optional<PromptDirectory> referenceDetect(const std::string& chunk) {
    // Makes \w and \s follow the Unicode tables, so that ü belongs to a user or host word and
    // U+3000 separates like a space.
    const auto opt = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression home(QStringLiteral(R"(\w+@\w+\s+(~(?:/[^\s]*)?)(?:\s|$))"),
                                         opt);
    // At least one character has to follow the slash, which rules out "/" alone. The lazy repeat
    // still takes the whole path, since white space or the end must come next.
    static const QRegularExpression absolute(QStringLiteral(R"(\w+@\w+\s+(/[^\s]+?)(?:\s|$))"),
                                             opt);
    static const QRegularExpression nameOnly(
        QStringLiteral(R"(\w+@\w+\s+([\w][\w.\-]*)(?:\s+(?:via|on)\s))"), opt);
    const QString text = QString::fromStdString(referenceStripText(chunk));
    auto m = home.match(text);
    if (!m.hasMatch()) m = absolute.match(text);
    if (m.hasMatch()) {
        const QString path = m.captured(1).trimmed();
        // Expansion and naming come from the detector's own static functions, so this comparison
        // covers where a prompt is found; the tables above cover what is made of it.
        return PromptDirectory{PromptDirectory::Kind::Path,
                               CwdDetector::expandPath(path, testerEnvironment()),
                               CwdDetector::directoryName(path)};
    }
    m = nameOnly.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return PromptDirectory{PromptDirectory::Kind::NameOnly, QString(), m.captured(1)};
}

struct StripCase {
    const char* name;
    std::string in;
    std::string out;
};

void PrintTo(const StripCase& c, std::ostream* os) {
    *os << c.name;
}

class AnsiStripTest : public ::testing::TestWithParam<StripCase> {};

// Running the reference on the same rows ties it to written-down results, which the comparison on
// generated chunks relies on.
TEST_P(AnsiStripTest, Table) {
    EXPECT_EQ(CwdDetector::ansiStrip(GetParam().in), GetParam().out);
    EXPECT_EQ(referenceStripText(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiStripTest,
    ::testing::Values(StripCase{"sgr", "\x1B[1;31mred\x1B[0m", "red"},
                      StripCase{"csi_without_parameters", "a\x1B[Kb\x1B[Hc", "abc"},
                      StripCase{"private_mode_stays", "\x1B[?2004hx", "\x1B[?2004hx"},
                      StripCase{"sub_parameters_stay", "\x1B[38:5:1mx", "\x1B[38:5:1mx"},
                      StripCase{"osc_to_bell", "\x1B]0;title\x07rest", "rest"},
                      StripCase{"osc_with_string_terminator_runs_to_next_bell",
                                "\x1B]0;t\x1B\\keep\x1B[0m\x07"
                                "after",
                                "after"},
                      StripCase{"osc_without_bell_stays", "\x1B]0;t\x1B\\x", "\x1B]0;t\x1B\\x"},
                      StripCase{"unterminated_csi_stays", "ab\x1B[12;", "ab\x1B[12;"},
                      StripCase{"double_escape", "\x1B\x1B[0mx",
                                "\x1B"
                                "x"},
                      StripCase{"csi_split_by_chunk_stays", "x\x1B[3", "x\x1B[3"},
                      StripCase{"multibyte_untouched", "\u00E9\x1B[0m\u2603", "\u00E9\u2603"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetectCwdTest, MatchesPlainPatternsOnGeneratedChunks) {
    // Whole prompts and fragments are joined without separators, so ESC[ + 42 + m can form a
    // sequence and tester + @ + box a prompt word, while other joins stay cut or malformed.
    const std::vector<std::string> pieces = {
        "tester", "box", "@", " ", "  ", "\r\n", "\n", "~", "~/", "/", "src", "/etc", "app", "on",
        "via", " on ", " via ", "-", ".", "$ ", "% ", "\x1B[0m", "\x1B[", "\x1B]0;", "\x07", "\x1B",
        "\x1B[?2004h", "\u00FCber", "\u2192", "\u00A0", "a@b", "\t", "h\u00F6st", "x_y", "42", ";",
        "m", "\x1B[1;32m", "]", "[", "tester@box ", "u@h ~/src ", " /var/log", "x@y app on ",
        // Unicode white space, combining marks, connector punctuation and other digits, whose
        // classes only the Unicode tables know.
        "\u3000", "\u2028", "\u0085", "\u0301", "\u203F", "\u0663", "\u4E2D", "\U0001F600",
        "via\u00A0", "@\u00E9", "\u00E9@"};
    // The fixed seed repeats the same chunks from run to run with one standard library;
    // uniform_int_distribution may map the same numbers differently in another.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 14);
    // Shared by the 20000 rounds, while the reference keeps nothing between calls: if one search()
    // influenced the next, the results would part.
    CwdDetector detector(testerEnvironment);
    int detected = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string chunk;
        const int n = length(rng);
        for (int k = 0; k < n; ++k) chunk += pieces[pick(rng)];
        ASSERT_EQ(CwdDetector::ansiStrip(chunk), referenceStripText(chunk)) << chunk;
        const auto got = detector.search(chunk);
        const auto want = referenceDetect(chunk);
        ASSERT_EQ(got.has_value(), want.has_value()) << chunk;
        if (!got) continue;
        ++detected;
        ASSERT_EQ(got->kind, want->kind) << chunk;
        ASSERT_EQ(got->path, want->path) << chunk;
        ASSERT_EQ(got->name, want->name) << chunk;
    }
    EXPECT_GT(detected, 2000);  // the generator does produce prompts, not only misses
}

// ---------------------------------------------------------------------------------------------
// Title and directory changes

TEST(CwdChangeTest, FromPrompt) {
    const QString home = QStringLiteral("/home/tester");
    PromptDirectory app{PromptDirectory::Kind::Path, home + "/src/app", "app"};

    CwdChange c = cwdChangeFromPrompt(app, "Shell 1", "");
    EXPECT_EQ(c.title, std::optional<QString>("app"));
    EXPECT_EQ(c.cwd, std::optional<QString>(home + "/src/app"));
    EXPECT_FALSE(c.pollNow);

    // Values equal to the current ones are left out, so a prompt repeated in the same directory
    // causes no update.
    c = cwdChangeFromPrompt(app, "app", home + "/src/app");
    EXPECT_FALSE(c.title || c.cwd || c.pollNow);

    // Same name, another directory: only the directory changes.
    c = cwdChangeFromPrompt(app, "app", home + "/other/app");
    EXPECT_FALSE(c.title.has_value());
    EXPECT_EQ(c.cwd, std::optional<QString>(home + "/src/app"));

    // The name alone does not say where the directory is: the title follows it at once, and
    // pollNow asks for the real path.
    PromptDirectory nameOnly{PromptDirectory::Kind::NameOnly, "", "app"};
    c = cwdChangeFromPrompt(nameOnly, "Shell 1", "/somewhere");
    EXPECT_EQ(c.title, std::optional<QString>("app"));
    EXPECT_FALSE(c.cwd.has_value());
    EXPECT_TRUE(c.pollNow);
}

TEST(CwdChangeTest, FromPoll) {
    CwdChange c = cwdChangeFromPoll("/srv/www", "Shell 1", "");
    EXPECT_EQ(c.cwd, std::optional<QString>("/srv/www"));
    EXPECT_EQ(c.title, std::optional<QString>("www"));

    // With the directory unchanged the title is left alone, even though Shell 1 is not www: a poll
    // that finds no move does not retitle the tab.
    c = cwdChangeFromPoll("/srv/www", "Shell 1", "/srv/www");
    EXPECT_FALSE(c.cwd || c.title);

    // "/" has no last component to show, so the directory changes and the old title stays.
    c = cwdChangeFromPoll("/", "Shell 1", "/srv");
    EXPECT_EQ(c.cwd, std::optional<QString>("/"));
    EXPECT_FALSE(c.title.has_value());

    c = cwdChangeFromPoll("/srv/www", "www", "/var/www");
    EXPECT_EQ(c.cwd, std::optional<QString>("/srv/www"));
    EXPECT_FALSE(c.title.has_value());
}

TEST(CwdChangeTest, ApplyCallsBackInOrder) {
    struct Tab {
        QString title = "Shell 1";
        QString cwd = "/old";
        std::vector<std::string> log;
    } tab;
    // Reads the tab at call time, so the log shows whether the new directory was already stored
    // when the title was announced.
    auto onChanged = [&] {
        tab.log.push_back("changed " + (tab.title + " " + tab.cwd).toStdString());
    };
    auto onCwd = [&](const QString& d) { tab.log.push_back("cwd " + d.toStdString()); };
    auto poll = [&] { tab.log.push_back("poll"); };

    // A prompt: the title (seen with the old directory), then the directory.
    applyCwdChange(
        cwdChangeFromPrompt({PromptDirectory::Kind::Path, "/srv/app", "app"}, tab.title, tab.cwd),
        tab.title, tab.cwd, onChanged, onCwd, poll);
    EXPECT_EQ(tab.log, (std::vector<std::string>{"changed app /old", "cwd /srv/app"}));

    // A poll: the directory is stored first, so the title change already sees it.
    tab.log.clear();
    // The call has the same form as the one for the prompt, so the order to follow travels in the
    // CwdChange itself: the log has /srv/web beside the title here, where the prompt had /old.
    applyCwdChange(cwdChangeFromPoll("/srv/web", tab.title, tab.cwd), tab.title, tab.cwd, onChanged,
                   onCwd, poll);
    EXPECT_EQ(tab.log, (std::vector<std::string>{"changed web /srv/web", "cwd /srv/web"}));

    // A name-only prompt: the title, then a poll.
    tab.log.clear();
    applyCwdChange(
        cwdChangeFromPrompt({PromptDirectory::Kind::NameOnly, "", "proj"}, tab.title, tab.cwd),
        tab.title, tab.cwd, onChanged, onCwd, poll);
    EXPECT_EQ(tab.log, (std::vector<std::string>{"changed proj /srv/web", "poll"}));

    // Missing callbacks are simply skipped.
    applyCwdChange(cwdChangeFromPoll("/a/b", tab.title, tab.cwd), tab.title, tab.cwd, {}, {});
    EXPECT_EQ(tab.title, QStringLiteral("b"));
    EXPECT_EQ(tab.cwd, QStringLiteral("/a/b"));
}

}  // namespace
}  // namespace pellwyn::capture
