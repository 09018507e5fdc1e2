// The ghost-text strip in a tab: it floats over the terminal only with something to show and
// never changes the terminal's size, Tab types its suggestion into the shell instead of reaching
// it, and without a suggestion Tab goes to the shell. The "shell" is data/line_editor.py on a real
// pseudo-terminal: a line editor in raw mode that echoes what is typed and repeats each line it
// received.
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/tab/ghost_text.h"
#include "app/tab/tab_view.h"
#include "app/terminal_view.h"
#include "app_test_support.h"
#include "core/ghost/ghost_text_state.h"
#include "core/store/buffer_store.h"

namespace pellwyn {
namespace {

using test::EnvGuard;
using test::OutputRecorder;
using test::waitFor;

class GhostTextTabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        bool opened = false;
        store.init(dir.filePath(QStringLiteral("history.db")), [&](const store::InitResult& r) {
            EXPECT_TRUE(r.ok) << r.error.toStdString();
            opened = true;
        });
        ASSERT_TRUE(waitFor([&] { return opened; }));
        env.set("SHELL", test::dataFile("line_editor.py").toUtf8());
        const QString error = hosted.open(nullptr, &store, QSize(800, 500));
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        data = hosted.data.get();
        out = hosted.out.get();
        tab = hosted.tab;
        ASSERT_TRUE(waitFor([&] { return data->terminal()->columns() != 80; }));
        ASSERT_TRUE(out->waitForText("$ "));
    }
    void remember(const QString& command) {
        store.saveBuffer(command, QStringLiteral("output"), 0, QDateTime::currentDateTime(),
                         QStringLiteral("/"), std::nullopt);
    }
    // Types at the view as the user would and waits for the terminal's echo.
    void type(const QString& text) {
        QTest::keyClicks(tab->view(), text);
        ASSERT_TRUE(out->waitForText(text.toUtf8()));
    }

    QTemporaryDir dir;
    store::BufferStore store;
    EnvGuard env;
    test::HostedTab hosted;
    tab::TabSession* data = nullptr;
    OutputRecorder* out = nullptr;
    tab::TabView* tab = nullptr;
};

TEST_F(GhostTextTabTest, TabTypesTheSuggestionAndOtherwiseReachesTheShell) {
    remember(QStringLiteral("git status --short"));
    tab::GhostTextOverlay* strip = tab->ghostText();
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(strip->isVisible());
    EXPECT_EQ(tab->view()->height(), tab->height());
    const QSize grid(data->terminal()->columns(), data->terminal()->rows());

    type(QStringLiteral("git status"));
    ASSERT_TRUE(waitFor([&] { return strip->hasSuggestion(); }));
    EXPECT_EQ(*strip->state()->suggestion(), QStringLiteral(" --short"));
    EXPECT_EQ(strip->state()->currentInput(), QStringLiteral("git status"));
    ASSERT_TRUE(waitFor([&] { return strip->isVisible(); }));
    EXPECT_EQ(strip->height(), tab::GhostTextOverlay::kHeight);
    EXPECT_EQ(strip->parentWidget(), tab->view());  // over the view, at its bottom
    EXPECT_EQ(strip->width(), tab->view()->width());
    EXPECT_EQ(strip->geometry().bottom(), tab->view()->height() - 1);
    // Showing it took no space from the view: the grid (and so the shell's size) is as it was.
    EXPECT_EQ(tab->view()->height(), tab->height());
    EXPECT_EQ(QSize(data->terminal()->columns(), data->terminal()->rows()), grid);

    QKeyEvent dry(QEvent::ShortcutOverride, Qt::Key_Tab, {}, QStringLiteral("\t"));
    EXPECT_EQ(tab->routeKey(&dry, true), tab::TabView::KeyRoute::TabHandler);
    EXPECT_TRUE(strip->hasSuggestion()) << "a dry run accepted";
    QTest::keyClick(tab->view(), Qt::Key_Tab);
    EXPECT_FALSE(strip->hasSuggestion());
    ASSERT_TRUE(waitFor([&] { return !strip->isVisible(); }));
    EXPECT_EQ(QSize(data->terminal()->columns(), data->terminal()->rows()), grid);
    QTest::keyClick(tab->view(), Qt::Key_Return);
    // cat repeats the line it received: the suggestion as typed, no Tab.
    ASSERT_TRUE(out->waitForText("git status --short\r\ngit status --short\r\n"))
        << out->data.toStdString();

    // Without a suggestion Tab goes to the shell.
    QTest::keyClick(tab->view(), Qt::Key_X);
    QTest::keyClick(tab->view(), Qt::Key_Tab);
    QTest::keyClick(tab->view(), Qt::Key_Return);
    ASSERT_TRUE(out->waitForText("x\t\r\nx\t\r\n")) << out->data.toStdString();
    EXPECT_FALSE(out->data.contains("short\t"));
}

TEST_F(GhostTextTabTest, WithTheCursorOnTheLastRowTheStripFloatsAboveIt) {
    remember(QStringLiteral("git status --short"));
    tab::GhostTextOverlay* strip = tab->ghostText();
    const QSize grid(data->terminal()->columns(), data->terminal()->rows());
    // Enough lines for the prompt to reach the bottom row.
    for (int i = 0; i < data->terminal()->rows(); ++i) QTest::keyClick(tab->view(), Qt::Key_Return);
    ASSERT_TRUE(
        waitFor([&] { return data->terminal()->cursorRow() == data->terminal()->rows() - 1; }));
    type(QStringLiteral("git status"));  // its echo comes after the output of every Enter
    const int scrolledBefore = int(data->terminal()->lineCount());
    ASSERT_TRUE(waitFor([&] { return strip->isVisible() && strip->hasSuggestion(); }));
    const QRect cursor = tab->view()->cursorCellRect();
    EXPECT_LE(strip->geometry().bottom(), cursor.top()) << "the strip covers the typed line";
    EXPECT_EQ(QSize(data->terminal()->columns(), data->terminal()->rows()), grid);
    EXPECT_EQ(int(data->terminal()->lineCount()), scrolledBefore) << "a row moved";
}

TEST_F(GhostTextTabTest, OutsideTheShellsPromptNothingIsLookedUp) {
    remember(QStringLiteral("git status --short"));
    tab::GhostTextOverlay* strip = tab->ghostText();
    // The shell's marks say the cursor is not in its command line (a heredoc's line, say).
    data->cursorInCommandLine = [] { return std::optional<bool>(false); };
    type(QStringLiteral("git status"));
    strip->state()->onTerminalChange();  // the read the next frame makes, made now
    EXPECT_FALSE(strip->state()->debounceActive());
    EXPECT_FALSE(strip->isVisible());
    EXPECT_TRUE(strip->state()->lastInput().isEmpty());
    // Back at the prompt (the marks say so), the same line is completed.
    data->cursorInCommandLine = [] { return std::optional<bool>(true); };
    QTest::keyClick(tab->view(), Qt::Key_Space);
    QTest::keyClick(tab->view(), Qt::Key_Backspace);
    ASSERT_TRUE(waitFor([&] { return strip->hasSuggestion(); }));
    EXPECT_EQ(*strip->state()->suggestion(), QStringLiteral(" --short"));
}

TEST_F(GhostTextTabTest, ThinkingShowsDuringAFetchAndTheStripHidesWithNothingFound) {
    // No AI service and no history match: "thinking..." while the store is searched, then the
    // strip goes away.
    tab::GhostTextOverlay* strip = tab->ghostText();
    bool sawThinking = false;
    QObject::connect(strip->state(), &ghost::GhostTextOverlayState::changed, [&] {
        if (strip->state()->loading()) sawThinking = strip->isVisible() && strip->isSpinning();
    });
    type(QStringLiteral("uptime"));
    ASSERT_TRUE(waitFor([&] { return sawThinking; }));
    ASSERT_TRUE(waitFor([&] { return !strip->state()->loading(); }));
    EXPECT_FALSE(strip->isVisible());
    EXPECT_FALSE(strip->isSpinning());
    EXPECT_FALSE(strip->hasSuggestion());
}

}  // namespace
}  // namespace pellwyn
