// Closing the window, quitting and closing a tab ask first while a terminal runs a program (a job
// holds the tab's terminal, or a pane runs its command), and not while every shell is idle.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/shell_window.h"
#include "app_test_support.h"
#include "support/window_sandbox.h"

namespace pellwyn {
namespace {

using test::waitFor;

enum class Closing { Window, Quit, Tab };
// None goes with a null question: the test returns before it would look for a button.
enum class Answer { None, Cancel, Close };

// One row of the table. tabsRunning must not exceed tabs, and a row with a question needs Cancel
// or Close as its answer.
struct CloseCase {
    const char* name;
    Closing closing;
    int tabs;              // tabs open
    int tabsRunning;       // of them, this many run `sleep 1000` (the last ones)
    bool paneRunning;      // a pane runs a command
    const char* question;  // nullptr: closes at once
    Answer answer;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CloseCase. A failing case then prints its name instead of a dump of the struct's bytes.
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseQuestion : public ::testing::TestWithParam<CloseCase> {
  protected:
    // SHELL has to be set before the test body makes the window, because the tabs start their
    // shells from it.
    void SetUp() override {
        ASSERT_TRUE(sandbox.isValid());
        // An interactive bash: a job it starts gets the terminal's foreground.
        sandbox.env.set("SHELL", "/bin/bash");
    }
    // As a fixture member it outlives the window, which is local to the test body.
    testsupport::Sandbox sandbox;
};

TEST_P(CloseQuestion, AsksOnlyWhileAProgramRuns) {
    const CloseCase& c = GetParam();
    auto w = std::make_unique<ShellWindow>(testsupport::quietWindowOptions());
    w->resize(900, 600);
    w->show();
    // The window opens its first tab itself; the loop below adds only the rest, so three tabs take
    // two calls of addTab().
    ASSERT_TRUE(waitFor([&] { return w->tabCount() == 1; }));
    while (w->tabCount() < c.tabs) ASSERT_TRUE(w->addTab());
    for (int i = 0; i < c.tabs; ++i) {
        tab::TabSession* t = w->tab(i);
        // The prompt (the system's bash.bashrc may set its own): the shell reads its line.
        ASSERT_TRUE(waitFor([&] { return !test::screenText(*t->terminal()).trimmed().isEmpty(); }));
        // With 3 tabs of which 2 run, indexes 1 and 2 get the command and 0 stays idle.
        if (i >= c.tabs - c.tabsRunning) {
            t->runCommandLine(QStringLiteral("sleep 1000"));
            // The shell needs time to start the job. Closing before it holds the terminal would
            // find an idle shell and ask nothing.
            ASSERT_TRUE(waitFor([&] { return t->runsProgram(); }));
        } else {
            EXPECT_FALSE(t->runsProgram()) << "an idle shell runs nothing";
        }
    }
    if (c.paneRunning) {
        ASSERT_TRUE(w->openPane(QStringLiteral("bottom"), 0.3, QStringLiteral("sleep 1000"),
                                QStringLiteral("Sleep"), false));
        ASSERT_TRUE(w->bottomPanes().front()->runsProgram());
    }

    // The last tab is a running one whenever tabsRunning is above 0, so the Tab cases close the
    // tab they mean to.
    const int closedTab = c.tabs - 1;
    switch (c.closing) {
        case Closing::Window:
            w->close();
            break;
        case Closing::Quit:
            w->quit();
            break;
        case Closing::Tab:
            w->requestCloseTab(closedTab);
            break;
    }
    const bool closesTab = c.closing == Closing::Tab;
    // Evaluated afresh at each call, so the same check serves before the answer and after it.
    auto closed = [&] { return closesTab ? w->tabCount() == c.tabs - 1 : w->isShutDown(); };

    if (!c.question) {
        // There is no wait here: with idle shells the closing must be complete when the call
        // returns.
        EXPECT_EQ(w->closeQuestion(), nullptr);
        EXPECT_TRUE(closed());
        return;
    }
    // The closing call has to return while its box is still open; one that blocked until the
    // answer would never let the test click.
    QMessageBox* box = w->closeQuestion();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QString::fromUtf8(c.question));
    EXPECT_FALSE(closed()) << "nothing is closed before the answer";
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
    QStringList labels;
    // The ampersand marks a mnemonic and may be in the label, so "&Close" is compared as "Close".
    // Sorting makes the order of the buttons irrelevant.
    for (QAbstractButton* b : box->buttons()) labels << b->text().remove(QLatin1Char('&'));
    labels.sort();
    EXPECT_EQ(labels, (QStringList{"Cancel", "Close"}));

    QAbstractButton* chosen = nullptr;
    const QLatin1String wanted(c.answer == Answer::Close ? "Close" : "Cancel");
    for (QAbstractButton* b : box->buttons()) {
        if (b->text().remove(QLatin1Char('&')) == wanted) chosen = b;
    }
    ASSERT_NE(chosen, nullptr);
    chosen->click();
    if (c.answer == Answer::Close) {
        // After Close the end may come later, so it is waited for, unlike in the idle cases.
        ASSERT_TRUE(waitFor(closed));
        if (!closesTab) {
            EXPECT_FALSE(w->isVisible());
        }
    } else {
        ASSERT_TRUE(waitFor([&] { return w->closeQuestion() == nullptr; }));
        EXPECT_FALSE(closed());
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->tabCount(), c.tabs);
    }
}

// A pane's program counts for its tab: the PaneRunning case expects this text with no tab running
// a job of its own.
constexpr const char* kOneRunning = "Close Pellwyn? 1 tab is running a program.";
constexpr const char* kTwoRunning = "Close Pellwyn? 2 tabs are running a program.";
constexpr const char* kTabRunning = "Close this tab? It is running a program.";

// The last argument makes each row's name the test's suffix, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CloseQuestion,
    ::testing::Values(
        CloseCase{"IdleShellClosesAtOnce", Closing::Window, 1, 0, false, nullptr, Answer::None},
        CloseCase{"IdleShellsQuitAtOnce", Closing::Quit, 2, 0, false, nullptr, Answer::None},
        CloseCase{"RunningProgramCancel", Closing::Window, 1, 1, false, kOneRunning,
                  Answer::Cancel},
        CloseCase{"RunningProgramClose", Closing::Quit, 1, 1, false, kOneRunning, Answer::Close},
        CloseCase{"TwoOfThreeRunning", Closing::Quit, 3, 2, false, kTwoRunning, Answer::Cancel},
        CloseCase{"PaneRunning", Closing::Window, 1, 0, true, kOneRunning, Answer::Close},
        CloseCase{"IdleTabClosesAtOnce", Closing::Tab, 2, 0, false, nullptr, Answer::None},
        CloseCase{"RunningTabCancel", Closing::Tab, 2, 1, false, kTabRunning, Answer::Cancel},
        CloseCase{"RunningTabClose", Closing::Tab, 2, 1, false, kTabRunning, Answer::Close}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pellwyn
