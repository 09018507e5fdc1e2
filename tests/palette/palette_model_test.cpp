// The palette's action list, matching, filtering, selection and AI rules, without widgets.

#include "core/palette/palette_model.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellwyn::palette {
namespace {

// The recording callbacks append here through a reference, so a Calls object has to outlive the
// targets and the actions built from them.
struct Calls {
    std::vector<std::string> log;
};

PaletteTargets recordingTargets(Calls& calls) {
    PaletteTargets t;
    // The inner lambda stores the pointer and not a copy of the text. That holds because each name
    // passed in is a string literal, which lives as long as the program.
    auto rec = [&calls](const char* name) { return [&calls, name] { calls.log.push_back(name); }; };
    t.addTab = rec("addTab");
    t.closeActiveTab = rec("closeActiveTab");
    // The tab index becomes part of the entry, so the log shows which row was run: the first tab
    // logs "activate0".
    t.activateTab = [&calls](int i) { calls.log.push_back("activate" + std::to_string(i)); };
    t.showSearch = rec("showSearch");
    t.splitHorizontal = rec("splitHorizontal");
    t.splitVertical = rec("splitVertical");
    t.useAnthropic = rec("useAnthropic");
    t.useOpenai = rec("useOpenai");
    t.toggleDiffPane = rec("toggleDiffPane");
    t.showSessionBrowser = rec("showSessionBrowser");
    return t;
}

const QStringList kThreeTabs = {QStringLiteral("Shell 1"), QStringLiteral("Shell 2"),
                                QStringLiteral("Shell 3")};

// Keeps the order of the actions, so a comparison with the result checks the order of the rows as
// well as their text.
QStringList labels(const std::vector<PaletteAction>& actions) {
    QStringList out;
    for (const auto& a : actions) out << a.label;
    return out;
}

TEST(PaletteActions, ListsTheFixedEntriesAroundOneSwitchRowPerTabAndRunsTheirTargets) {
    Calls calls;
    const auto actions = buildPaletteActions(kThreeTabs, recordingTargets(calls));
    // Nine fixed entries and three tabs. This has to be an ASSERT, because the lines below index
    // up to row 11 and would read past the end of a shorter list.
    ASSERT_EQ(actions.size(), 12u);
    EXPECT_EQ(
        labels(actions),
        (QStringList{"New Tab", "Close Tab", "Shell 1", "Shell 2", "Shell 3", "Search Buffers",
                     "Split Right", "Split Down", "Switch to Anthropic (Claude Sonnet 5)",
                     "Switch to OpenAI (GPT-5 mini)", "Toggle Live Changes", "Session History"}));
    EXPECT_EQ(actions[2].category, "Switch to");
    EXPECT_EQ(actions[0].shortcut, std::optional<QString>("Cmd+T"));
    // A row without a shortcut holds no value, which is different from an empty string.
    EXPECT_EQ(actions[9].shortcut, std::nullopt);
    EXPECT_EQ(actions[11].shortcut, std::optional<QString>("Cmd+Shift+H"));
    // Running the rows in list order ties each label to its callback: "Split Right" must reach
    // splitHorizontal and "Split Down" splitVertical. Two callbacks that were swapped would show
    // up as a log in the wrong order.
    for (const auto& a : actions) a.action();
    EXPECT_EQ(calls.log, (std::vector<std::string>{
                             "addTab", "closeActiveTab", "activate0", "activate1", "activate2",
                             "showSearch", "splitHorizontal", "splitVertical", "useAnthropic",
                             "useOpenai", "toggleDiffPane", "showSessionBrowser"}));
}

// Each provider row puts its model name in parentheses. A target left alone keeps its default
// name, and a name that is set appears exactly as given; setting one provider's model leaves the
// other's row as it was.
TEST(PaletteActions, TheProviderRowsNameTheModelsAsked) {
    PaletteTargets targets;
    targets.openaiModel = QStringLiteral("local-model");
    const QStringList rows = labels(buildPaletteActions({}, targets));
    EXPECT_TRUE(rows.contains(QStringLiteral("Switch to Anthropic (Claude Sonnet 5)")));
    EXPECT_TRUE(rows.contains(QStringLiteral("Switch to OpenAI (local-model)")));
    targets.anthropicModel = QStringLiteral("claude-haiku-9");
    EXPECT_TRUE(labels(buildPaletteActions({}, targets))
                    .contains(QStringLiteral("Switch to Anthropic (claude-haiku-9)")));
}

// Default targets hold empty callbacks, and calling an empty std::function throws. The filter and
// selection tests below also build their lists from such targets.
TEST(PaletteActions, MissingTargetsDoNothing) {
    const auto actions = buildPaletteActions({QStringLiteral("Shell 1")}, PaletteTargets{});
    for (const auto& a : actions) a.action();  // must not throw std::bad_function_call
    SUCCEED();
}

// A query matches when its characters occur in the candidate in the same order, whatever their
// case and whatever lies between them. "sb" fits "Close Tab" through the s of Close and the b of
// Tab, while "tn" fails on "New Tab" because no n follows the t. An empty query matches.
TEST(PaletteMatch, FuzzyMatchTable) {
    struct Case {
        const char* candidate;
        const char* query;
        bool match;
    };
    const Case cases[] = {
        {"New Tab", "", true},
        {"New Tab", "tab", true},
        {"New Tab", "TAB", true},
        {"New Tab", "nt", true},
        {"Close Tab", "sb", true},
        {"Search Buffers", "sb", true},
        {"New Tab", "tn", false},
        {"Split Down", "splitx", false},
        {"abc", "abcd", false},
        {"Search Buffers", "nt", false},
        {"Switch to OpenAI (GPT-5 mini)", "nt", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fuzzyMatch(QString::fromUtf8(c.candidate), QString::fromUtf8(c.query)), c.match)
            << c.candidate << " / " << c.query;
}

// Rows that match keep the order in which they were built; there is no ranking by quality of
// match. "nt" also finds "Session History", through the n of the first word and the t of the
// second.
TEST(PaletteFilter, FilteredLabelsForTheThreeTabWindow) {
    struct Case {
        const char* query;
        QStringList labels;
    };
    const Case cases[] = {
        {"nt",
         {"New Tab", "Switch to Anthropic (Claude Sonnet 5)", "Switch to OpenAI (GPT-5 mini)",
          "Session History"}},
        {"sb", {"Close Tab", "Search Buffers"}},
        {"ai", {"Switch to Anthropic (Claude Sonnet 5)", "Switch to OpenAI (GPT-5 mini)"}},
        {"TAB", {"New Tab", "Close Tab"}},
        // Category matches when the label does not: every tab row is a "Switch to".
        {"switch",
         {"Shell 1", "Shell 2", "Shell 3", "Switch to Anthropic (Claude Sonnet 5)",
          "Switch to OpenAI (GPT-5 mini)"}},
        {"splitx", {}},
    };
    for (const Case& c : cases) {
        // A new state for each query, so no selection or filter carries over from the case before.
        PaletteState state(buildPaletteActions(kThreeTabs, {}));
        state.changeText(QString::fromUtf8(c.query));
        EXPECT_EQ(labels(state.filtered()), c.labels) << c.query;
    }
}

TEST(PaletteFilter, TakesTheLatestActionsAtTheNextChange) {
    PaletteState state(buildPaletteActions(kThreeTabs, {}));
    state.setActions(buildPaletteActions({QStringLiteral("Only")}, {}));
    // setActions leaves the visible rows alone: the old twelve remain until the text changes. Code
    // that needs the new list at once has to call changeText, for which an empty text is enough.
    // The new count of 10 is nine fixed entries and one tab.
    EXPECT_EQ(state.filtered().size(), 12u);
    state.changeText(QString());
    EXPECT_EQ(state.filtered().size(), 10u);
}

// The selection stops at both ends and does not wrap. Its range covers the filtered actions and,
// when there is a suggestion, one AI row after them.
TEST(PaletteSelection, StaysWithinTheRows) {
    PaletteState state(buildPaletteActions(kThreeTabs, {}));
    state.moveUp();
    EXPECT_EQ(state.selectedIndex(), 0);
    for (int i = 0; i < 20; ++i) state.moveDown();
    EXPECT_EQ(state.selectedIndex(), 11);
    EXPECT_TRUE(state.selectsAction());

    state.changeText(QStringLiteral("TAB"));
    // A new text puts the selection back on the first row; it was at 11, which the two rows left
    // by "TAB" do not have.
    EXPECT_EQ(state.selectedIndex(), 0);
    state.moveDown();
    state.moveDown();
    EXPECT_EQ(state.selectedIndex(), 1);

    // With a suggestion the AI row is one more row.
    state.applyAiAnswer(QStringLiteral("ls"));
    // The two actions are rows 0 and 1, so the AI row has index 2, equal to the number of filtered
    // actions. There selectsAction turns false, and an index taken from the selection must not be
    // used on filtered().
    state.moveDown();
    EXPECT_EQ(state.selectedIndex(), 2);
    EXPECT_FALSE(state.selectsAction());
    EXPECT_TRUE(state.aiRowHighlighted());
    state.moveDown();
    EXPECT_EQ(state.selectedIndex(), 2);

    // No rows at all: Down changes nothing.
    state.changeText(QStringLiteral("zzzz"));
    // The new text matched no action and also dropped the suggestion, so the AI row is gone too.
    // The index still reads 0, which means that a selected index of 0 does not prove there is a
    // row.
    state.moveDown();
    EXPECT_EQ(state.selectedIndex(), 0);
}

// Asking takes a text that is long enough, a key and few local matches. The cases pin both limits:
// four characters do not ask but five can, and two matching rows still ask where three do not.
TEST(PaletteAi, QueryTrigger) {
    struct Case {
        const char* text;
        bool hasKey;
        bool asks;
    };
    const Case cases[] = {
        {"splitx", true, true},
        {"splitx", false, false},  // no key: never
        {"tab", true, false},      // too short
        {"zzzz", true, false},     // 4 characters is not enough
        {"shell", true, false},    // 3 tab rows match
        {"Split", true, true},     // 2 matches
        {"list large files here", true, true},
    };
    for (const Case& c : cases) {
        PaletteState state(buildPaletteActions(kThreeTabs, {}));
        const QString text = QString::fromUtf8(c.text);
        // changeText has to run before the size of filtered() is read, since it is what applies
        // the new text to the rows.
        const bool qualifies = state.changeText(text);
        EXPECT_EQ(qualifies && shouldAskAi(text, int(state.filtered().size()), c.hasKey), c.asks)
            << c.text;
    }
}

TEST(PaletteAi, TypingClearsTheSuggestionButNotTheLoadingState) {
    PaletteState state(buildPaletteActions(kThreeTabs, {}));
    state.changeText(QStringLiteral("splitx"));
    state.startAiQuery();
    state.applyAiAnswer(QStringLiteral("ls -la"));
    EXPECT_FALSE(state.aiLoading());
    EXPECT_EQ(state.aiSuggestion(), std::optional<QString>("ls -la"));
    state.startAiQuery();
    // The suggestion belonged to the earlier text and goes away, but the query that was started is
    // still running, so the loading state stays until an answer or a failure arrives.
    state.changeText(QStringLiteral("split"));
    EXPECT_EQ(state.aiSuggestion(), std::nullopt);
    EXPECT_TRUE(state.aiLoading());
    // An answer for an older text still lands.
    state.applyAiAnswer(QStringLiteral("echo old"));
    EXPECT_EQ(state.aiSuggestion(), std::optional<QString>("echo old"));
    EXPECT_FALSE(state.aiLoading());
    // A failed query ends the loading state with no suggestion.
    state.startAiQuery();
    // No value stands for a failed query. The "echo old" shown before it does not survive.
    state.applyAiAnswer(std::nullopt);
    EXPECT_FALSE(state.aiLoading());
    EXPECT_EQ(state.aiSuggestion(), std::nullopt);
}

// cleanAiAnswer makes the text that is shown and chooseAiCommand picks from it the text that is
// run. Comment lines and blank lines are passed over in favour of a command line, which is
// trimmed; if there are only comments, the whole text is returned. A closing fence is cut even
// when the answer does not open with one, so "echo ```x```" is shown as "echo ```x". An answer
// with nothing between its fences gives no value instead of an empty string.
TEST(PaletteAi, AnswerCleaningAndLineChoice) {
    struct Case {
        const char* name;
        std::optional<QString> answer;
        std::optional<QString> shown;
        QString run;
    };
    const Case cases[] = {
        {"fenced block", QStringLiteral("```bash\nfind . -size +100M\n```"),
         QStringLiteral("find . -size +100M"), QStringLiteral("find . -size +100M")},
        {"fence without language", QStringLiteral("  ```\nls\n```  "), QStringLiteral("ls"),
         QStringLiteral("ls")},
        {"comment, blank, command", QStringLiteral("# big files\n\n  du -sh * "),
         QStringLiteral("# big files\n\n  du -sh *"), QStringLiteral("du -sh *")},
        {"one comment line", QStringLiteral("# not a command"), QStringLiteral("# not a command"),
         QStringLiteral("# not a command")},
        {"only comments", QStringLiteral("# one\n\n# two"), QStringLiteral("# one\n\n# two"),
         QStringLiteral("# one\n\n# two")},
        {"fence inside is kept", QStringLiteral("echo ```x```"), QStringLiteral("echo ```x"),
         QStringLiteral("echo ```x")},
        {"bare fence", QStringLiteral("```\n```"), std::nullopt, QString()},
        {"nothing", std::nullopt, std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        const auto shown = cleanAiAnswer(c.answer);
        EXPECT_EQ(shown, c.shown) << c.name;
        // Without a shown text there is nothing to choose from, and dereferencing the empty
        // optional would be undefined. The run field of those cases is therefore not compared.
        if (shown) {
            EXPECT_EQ(chooseAiCommand(*shown), c.run) << c.name;
        }
    }
}

}  // namespace
}  // namespace pellwyn::palette

namespace pellwyn::palette {
namespace {

// The AI row's requests on a clock the test moves: one request per pause of 400 ms, a newer text
// abandons the older request, and only the answer for the text in the field counts.
TEST(PaletteAiQuery, AsksOncePerPauseAndOnlyForTheTextInTheField) {
    // Times are passed in as milliseconds, so the test can step through pauses without waiting.
    // The caller reports each edit with textChanged and polls takeDue, which hands out a request
    // once its pause is over.
    AiQueryScheduler q;
    // "find files bigger than 1k" typed at one key every 100 ms: nothing is asked while typing.
    const QString phrase = QStringLiteral("find files bigger than 1k");
    int sent = 0;
    qint64 now = 0;
    for (qsizetype n = 1; n <= phrase.size(); ++n, now += 100) {
        // textChanged returns the id of a request in flight that is to be abandoned; here nothing
        // has been sent yet, so it returns nothing. Each key restarts the 400 ms pause, and keys
        // 100 ms apart do not let it run out.
        EXPECT_FALSE(q.textChanged(phrase.left(n), n >= kAiMinQueryLength, now)) << n;
        if (q.takeDue(now)) ++sent;
    }
    // The loop adds 100 once more after the last key. With 25 characters now ends at 2500, while
    // the last key came at 2400, so the request is due at 2800: 2799 is too early.
    const qint64 lastKey = now - 100;
    EXPECT_TRUE(q.loading());
    EXPECT_EQ(q.dueAt(), lastKey + AiQueryScheduler::kDebounceMs);
    EXPECT_FALSE(q.takeDue(lastKey + AiQueryScheduler::kDebounceMs - 1));
    const std::optional<AiQueryScheduler::Request> request =
        q.takeDue(lastKey + AiQueryScheduler::kDebounceMs);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->text, phrase);
    EXPECT_EQ(sent, 0);
    EXPECT_FALSE(q.takeDue(lastKey + 10'000)) << "asked twice for one pause";

    // The user types on: the request in flight is to be abandoned, and its answer, should it
    // come anyway, is not shown.
    EXPECT_EQ(q.textChanged(phrase + QStringLiteral("b"), true, 5000), request->id);
    // The answer is refused by its id, because the text has changed since that request was sent.
    EXPECT_FALSE(q.answerArrived(request->id));
    const auto next = q.takeDue(5000 + AiQueryScheduler::kDebounceMs);
    ASSERT_TRUE(next);
    EXPECT_NE(next->id, request->id);
    // The loading state covers the pause as well as the request: it was already on before the
    // first request was taken, and only an accepted answer ends it here.
    EXPECT_TRUE(q.loading());
    EXPECT_TRUE(q.answerArrived(next->id));
    EXPECT_FALSE(q.loading());
    EXPECT_FALSE(q.answerArrived(next->id)) << "one answer per request";

    // A text that no longer qualifies asks nothing and shows no loading row.
    q.textChanged(QStringLiteral("fin"), false, 6000);
    // The pause that was running is dropped along with the loading state, which is why nothing is
    // due even much later.
    EXPECT_FALSE(q.loading());
    EXPECT_FALSE(q.takeDue(100'000));

    // Closing abandons what is in flight and asks nothing more.
    q.textChanged(phrase, true, 7000);
    const auto last = q.takeDue(7400);
    ASSERT_TRUE(last);
    // stop returns the id in flight so that the caller can cancel it, and an answer that still
    // arrives for that id is refused.
    EXPECT_EQ(q.stop(), last->id);
    EXPECT_FALSE(q.answerArrived(last->id));
    EXPECT_FALSE(q.takeDue(100'000));
}

}  // namespace
}  // namespace pellwyn::palette
