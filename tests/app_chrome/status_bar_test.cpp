/*
 * Drives the status bar through its three inputs and reads the labels back. refresh() takes a
 * whole StatusBarState and also asks for a new buffer count; the count arrives through a callback
 * that may answer later, at once or with a failure; store failures are set and cleared by calls of
 * their own. The tests cover the texts for a table of states, which of several count answers wins,
 * how space is shared when the path is long, and that clicks have no effect.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <limits>
#include <optional>
#include <vector>

#include "app/chrome/chrome_style.h"
#include "app/chrome/status_bar.h"

namespace pellwyn::chrome {
namespace {

// One row of the table: a state and the texts it must produce. The name becomes part of the test's
// name, so it has to be unique and made of letters and digits.
struct TextCase {
    const char* name;
    StatusBarState state;
    const char* aiLabel;
    bool aiAccent;                       // violet rather than dim grey
    std::optional<const char*> latency;  // none: the item is left out
    const char* tabs;
};

// GoogleTest finds this overload by argument lookup and uses it to print the parameter; without it
// a failure would show the struct as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusBarTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(StatusBarTexts, ShowsTheItemsForTheState) {
    const TextCase& c = GetParam();
    StatusBar bar;
    bar.resize(900, 24);
    // The latency check uses isVisible(), which is true only if the bar itself is shown.
    bar.show();
    bar.refresh(c.state);
    EXPECT_EQ(bar.aiLabel()->text(), QString::fromUtf8(c.aiLabel));
    // Icon and label must share one colour, so both are compared with the same expected value.
    const QRgb expectedColour = c.aiAccent ? kAccent : kDimGrey;
    EXPECT_EQ(bar.aiLabel()->palette().color(QPalette::WindowText).rgba(), expectedColour);
    EXPECT_EQ(bar.aiIcon()->color().rgba(), expectedColour);
    if (c.latency) {
        EXPECT_TRUE(bar.latencyLabel()->isVisible());
        EXPECT_EQ(bar.latencyLabel()->text(), QString::fromUtf8(*c.latency));
    } else {
        EXPECT_FALSE(bar.latencyLabel()->isVisible());
    }
    EXPECT_EQ(bar.tabCountLabel()->text(), QString::fromUtf8(c.tabs));
    EXPECT_EQ(bar.redactionLabel()->text(), "redaction on");
    EXPECT_EQ(bar.redactionLabel()->palette().color(QPalette::WindowText).rgba(), kGreen);
    EXPECT_EQ(bar.shieldIcon()->color().rgba(), kGreen);
}

// Sets what the table varies and leaves the model and notices at their defaults. Tests that need
// those, or another directory, change the returned state.
StatusBarState state(bool key, AiProviderKind provider, double latency, int tabs) {
    StatusBarState s;
    s.aiKeyConfigured = key;
    s.provider = provider;
    s.averageLatencyMs = latency;
    s.tabCount = tabs;
    s.currentCwd = "/home/user";
    return s;
}

// Takes the state by value and returns the changed copy, so it can wrap a state() call inside a
// table row.
StatusBarState withModel(StatusBarState s, const char* model) {
    s.model = QString::fromUtf8(model);
    return s;
}

// The latency rows pin the rounding. 0.4 would round to 0 and is hidden, while 0.5 is the smallest
// value here that shows, as ~1ms. Halves go up: 1.5 gives ~2ms and 2.5 gives ~3ms, where rounding
// to the even neighbour would give 2. 1234.49 stays below the half and gives ~1234ms. An average
// of 0 leaves the item out.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusBarTexts,
    ::testing::Values(
        TextCase{"NoKey", state(false, AiProviderKind::Anthropic, 0, 1), "AI off", false,
                 std::nullopt, "1 tab"},
        // With only an OpenAI key the provider is still anthropic after start.
        TextCase{"OnlyOpenAiKeyAfterStart", state(true, AiProviderKind::Anthropic, 0, 2),
                 "Sonnet 5", true, std::nullopt, "2 tabs"},
        TextCase{"SwitchedToOpenAi", state(true, AiProviderKind::OpenAI, 0, 1), "GPT-5 mini", true,
                 std::nullopt, "1 tab"},
        TextCase{"LatencyBelowHalfIsHidden", state(true, AiProviderKind::Anthropic, 0.4, 1),
                 "Sonnet 5", true, std::nullopt, "1 tab"},
        TextCase{"LatencyHalfRoundsUp", state(true, AiProviderKind::Anthropic, 1.5, 1), "Sonnet 5",
                 true, "~2ms", "1 tab"},
        TextCase{"LatencyTwoAndAHalfRoundsUp", state(true, AiProviderKind::OpenAI, 2.5, 3),
                 "GPT-5 mini", true, "~3ms", "3 tabs"},
        TextCase{"LatencyJustAHalf", state(true, AiProviderKind::OpenAI, 0.5, 3), "GPT-5 mini",
                 true, "~1ms", "3 tabs"},
        TextCase{"LatencyLarge", state(true, AiProviderKind::Anthropic, 1234.49, 2), "Sonnet 5",
                 true, "~1234ms", "2 tabs"},
        TextCase{"ZeroTabsArePlural", state(false, AiProviderKind::Anthropic, 0, 0), "AI off",
                 false, std::nullopt, "0 tabs"},
        // The model actually asked, when it is not the default.
        TextCase{"ModelAsked", withModel(state(true, AiProviderKind::OpenAI, 0, 1), "llama3.2:3b"),
                 "llama3.2:3b", true, std::nullopt, "1 tab"},
        TextCase{"NoKeyWhateverTheModel",
                 withModel(state(false, AiProviderKind::OpenAI, 0, 1), "m"), "AI off", false,
                 std::nullopt, "1 tab"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// A refused setting is one red line beside the AI indicator, gone when the setting is fixed.
TEST(StatusBarNotice, ShowsRefusedSettingsOnOneLine) {
    StatusBar bar;
    StatusBarState s = state(true, AiProviderKind::OpenAI, 0, 1);
    bar.refresh(s);
    // isVisibleTo() tells whether the label would show if the bar did, so the bar need not be
    // shown in this test.
    EXPECT_FALSE(bar.noticeLabel()->isVisibleTo(&bar));
    s.notices = {
        QStringLiteral("OpenAI base URL refused: plain http is allowed only on this "
                       "machine")};
    bar.refresh(s);
    EXPECT_TRUE(bar.noticeLabel()->isVisibleTo(&bar));
    EXPECT_EQ(bar.noticeLabel()->text(), s.notices.front());
    EXPECT_EQ(bar.noticeLabel()->palette().color(QPalette::WindowText).rgba(), 0xFFF7768Eu);
    // The notice follows the state passed in, so an emptied list is enough to remove it at the
    // next refresh.
    s.notices.clear();
    bar.refresh(s);
    EXPECT_FALSE(bar.noticeLabel()->isVisibleTo(&bar));
}

// Failed history writes: "history not saved" from the first failure until writes succeed again;
// the tooltip keeps the count and the newest error, the text stays one notice.
TEST(StatusBarNotice, StoreFailureIsOneNoticeWithTheCountInItsTooltip) {
    StatusBar bar;
    EXPECT_FALSE(bar.storeFailureLabel()->isVisibleTo(&bar));
    bar.showStoreFailure(1, "database is locked");
    EXPECT_TRUE(bar.storeFailureLabel()->isVisibleTo(&bar));
    EXPECT_EQ(bar.storeFailureLabel()->text(), "history not saved");
    EXPECT_EQ(bar.storeFailureLabel()->toolTip(),
              "History writes failed: 1. Last error: database is locked");
    // The number is a running total that replaces the old one: after 1 and then 3 the tooltip says
    // 3, not 4.
    bar.showStoreFailure(3, "disk full");
    EXPECT_EQ(bar.storeFailureLabel()->text(), "history not saved");
    EXPECT_EQ(bar.storeFailureLabel()->toolTip(),
              "History writes failed: 3. Last error: disk full");
    bar.clearStoreFailure();
    EXPECT_FALSE(bar.storeFailureLabel()->isVisibleTo(&bar));
    // The tooltip is emptied too, so no old error stays behind on the hidden label.
    EXPECT_EQ(bar.storeFailureLabel()->toolTip(), QString());
}

// These values need more than a threshold. A test for "below 0.5" hides -3, but it is false for
// NaN and for infinity, so both would get through to the rounding.
TEST(StatusBarLatency, NonFiniteOrNegativeAveragesAreHidden) {
    EXPECT_FALSE(latencyText(-3.0).has_value());
    EXPECT_FALSE(latencyText(std::numeric_limits<double>::quiet_NaN()).has_value());
    EXPECT_FALSE(latencyText(std::numeric_limits<double>::infinity()).has_value());
}

// A buffer count source whose answers the test hands out by hand, like the store's worker.
struct ManualCountSource {
    // Answers stay in the list after they are used, so the index is the order of asking and the
    // size is the number of queries sent so far.
    std::vector<BufferCountAnswer> pending;
    BufferCountQuery query() {
        // The query points back at this source, so the source must outlive the bar. The tests
        // declare it first, which destroys it last.
        return [this](BufferCountAnswer answer) { pending.push_back(std::move(answer)); };
    }
};

// Walks one bar through six queries in a row. Each step depends on the count and the pending list
// left by the step before, so steps cannot be reordered or removed without adjusting the indexes
// below.
TEST(StatusBarBufferCount, FollowsTheNewestAnswerKeepsTheLastCountAndFallsToZeroOnFailure) {
    ManualCountSource source;
    StatusBar bar;
    bar.setBufferCountQuery(source.query());
    const StatusBarState s = state(false, AiProviderKind::Anthropic, 0, 1);

    bar.refresh(s);
    ASSERT_EQ(source.pending.size(), 1u);
    EXPECT_EQ(bar.bufferCountLabel()->text(), "0 records") << "until the first answer";

    source.pending[0](7);
    EXPECT_EQ(bar.bufferCountLabel()->text(), "7 records");

    bar.refresh(s);  // every redraw asks again
    ASSERT_EQ(source.pending.size(), 2u);
    EXPECT_EQ(bar.bufferCountLabel()->text(), "7 records") << "kept while the query is out";

    // A burst of redraws while a query is out: one query at a time, the newest request waits.
    bar.refresh(s);
    // Two requests arrive while the second query is out, but they merge into one waiting request:
    // the list stays at 2 now and grows only to 3 once that query is answered.
    bar.refreshBufferCount();
    ASSERT_EQ(source.pending.size(), 2u);
    source.pending[1](30);  // the answer to a request that has been superseded
    EXPECT_EQ(bar.bufferCountLabel()->text(), "7 records");
    ASSERT_EQ(source.pending.size(), 3u) << "the waiting request goes out now";
    source.pending[2](12);
    EXPECT_EQ(bar.bufferCountLabel()->text(), "12 records");
    EXPECT_EQ(source.pending.size(), 3u) << "nothing else was waiting";

    bar.refresh(s);
    source.pending[3](std::nullopt);  // the search failed
    // A failure is an answer as well: it replaces the 12 with 0, whereas a query still on its way
    // leaves the old count standing.
    EXPECT_EQ(bar.bufferCountLabel()->text(), "0 records");

    bar.refresh(s);
    source.pending[4](73);  // more records than a search ever lists: the count is not capped
    EXPECT_EQ(bar.bufferCountLabel()->text(), "73 records");
    EXPECT_EQ(bar.bufferCount(), 73);

    bar.refresh(s);
    source.pending[5](1);
    EXPECT_EQ(bar.bufferCountLabel()->text(), "1 record");
    // The answers that counted are 7, 12, the failure, 73 and 1, five out of six queries; the 30
    // is the one left out.
    EXPECT_EQ(bar.bufferCountAnswers(), 5) << "the superseded answer was not shown";
}

TEST(StatusBarBufferCount, AToldCountReplacesTheAnswersStillOnTheirWay) {
    ManualCountSource source;
    StatusBar bar;
    bar.setBufferCountQuery(source.query());
    bar.refreshBufferCount();
    ASSERT_EQ(source.pending.size(), 1u);
    // Outdates the query that is still out, just as a newer request would, though no new query is
    // sent for it.
    bar.showBufferCount(40);
    EXPECT_EQ(bar.bufferCountLabel()->text(), "40 records");
    source.pending[0](39);  // counted before the record that made it 40
    EXPECT_EQ(bar.bufferCountLabel()->text(), "40 records");

    // A request made after the told count is answered as usual.
    bar.refreshBufferCount();
    ASSERT_EQ(source.pending.size(), 2u);
    source.pending[1](41);
    EXPECT_EQ(bar.bufferCountLabel()->text(), "41 records");
}

TEST(StatusBarBufferCount, ASourceThatAnswersAtOnceIsAskedForEveryRequest) {
    // Without a store the window answers before the query returns.
    int asked = 0;
    StatusBar bar;
    // The answer runs inside the query call itself. A bar that marked the query as out only after
    // the call returned would wait for an answer already given and never ask a second time.
    bar.setBufferCountQuery([&](BufferCountAnswer answer) { answer(++asked); });
    for (int i = 1; i <= 3; ++i) {
        bar.refreshBufferCount();
        EXPECT_EQ(asked, i);
        EXPECT_EQ(bar.bufferCount(), i);
    }
}

// Gives the bar far less room than its path needs and checks that the path alone gives way. The
// items on both sides must stay visible and must not overlap it.
TEST(StatusBarLayout, LongDirectoryIsElidedAndTheItemsToItsRightStayVisible) {
    StatusBar bar;
    bar.resize(560, 24);
    bar.show();
    StatusBarState s = state(true, AiProviderKind::OpenAI, 12.0, 2);
    // Grows in steps of 22 characters from 10, so it stops at 406, much too long for a bar 560
    // pixels wide.
    QString cwd = "/home/user";
    while (cwd.size() < 400) cwd += "/deeply/nested/project";
    s.currentCwd = cwd;
    bar.refresh(s);
    // Pending events are handled and the layout is run, so the positions read below belong to the
    // new texts.
    QCoreApplication::processEvents();
    bar.layout()->activate();

    EXPECT_EQ(bar.height(), 24);
    ElidedLabel* cwdLabel = bar.cwdLabel();
    EXPECT_EQ(cwdLabel->text(), cwd) << "the full path, no abbreviation";
    const QString shown = cwdLabel->displayedText();
    // The cut is marked by the single character U+2026, so chopping one character leaves the part
    // of the path that is shown.
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(cwd.startsWith(shown.chopped(1))) << "cut at its end";
    EXPECT_GT(cwdLabel->width(), 0);

    const std::vector<QWidget*> right = {bar.bufferCountLabel(), bar.shieldIcon(),
                                         bar.redactionLabel()};
    for (QWidget* w : right) {
        EXPECT_TRUE(w->isVisible());
        EXPECT_GE(w->geometry().left(), cwdLabel->geometry().right());
        // right() names the last column inside the widget, so the limit in this bar is 559.
        EXPECT_LE(w->geometry().right(), bar.width() - 1);
        // A layout short of space may shrink labels below their preferred width. Reaching the size
        // hint shows that the text is not clipped.
        EXPECT_GE(w->width(), w->sizeHint().width()) << "not squeezed";
    }
    for (QWidget* w :
         std::vector<QWidget*>{bar.aiLabel(), bar.latencyLabel(), bar.tabCountLabel()}) {
        EXPECT_TRUE(w->isVisible());
        EXPECT_LE(w->geometry().right(), cwdLabel->geometry().left());
    }

    // A short path fits and is shown whole.
    s.currentCwd = "/tmp";
    bar.refresh(s);
    EXPECT_EQ(cwdLabel->displayedText(), "/tmp");
}

// Puts the bar next to an editor that holds the focus, clicks on the bar and several of its
// labels, and checks that the editor keeps the focus and the texts stay the same.
TEST(StatusBarInput, ClicksChangeNothingAndDoNotTakeTheFocus) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* editor = new QLineEdit(&window);
    auto* bar = new StatusBar(&window);
    column->addWidget(editor);
    column->addWidget(bar);
    window.resize(700, 100);
    window.show();
    // A widget has the focus only while its window is the active one, so the window is activated
    // before the editor asks for it.
    QApplication::setActiveWindow(&window);
    editor->setFocus();
    QCoreApplication::processEvents();
    // Without the focus here, the check at the end could not tell whether a click took it away.
    ASSERT_TRUE(editor->hasFocus());

    bar->refresh(state(true, AiProviderKind::Anthropic, 3.0, 2));
    const QString before = bar->aiLabel()->text() + bar->tabCountLabel()->text();
    // The labels are clicked directly as well as the bar, because each widget has its own focus
    // policy and mouse handling.
    for (QWidget* target : std::vector<QWidget*>{bar, bar->aiLabel(), bar->tabCountLabel(),
                                                 bar->cwdLabel(), bar->redactionLabel()}) {
        QTest::mouseClick(target, Qt::LeftButton);
        QTest::mouseDClick(target, Qt::LeftButton);
        QTest::mouseRelease(target, Qt::LeftButton);
    }
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(bar->aiLabel()->text() + bar->tabCountLabel()->text(), before);
}

}  // namespace
}  // namespace pellwyn::chrome
