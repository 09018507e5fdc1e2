// The ghost-text strip in a tab: it appears below the terminal only with something to show, Tab
// types its suggestion into the shell instead of reaching it, and without a suggestion Tab goes
// to the shell. The "shell" is cat on a real pseudo-terminal, whose line discipline echoes what
// is typed and whose output repeats each line it received.
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "ghost/ghost_text_state.h"
#include "store/buffer_store.h"
#include "terminal/ghost_text.h"
#include "terminal_tab.h"
#include "terminal_view.h"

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
        env.set("SHELL", "/bin/cat");
        const QString error = hosted.open(nullptr, &store, QSize(800, 500));
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        data = hosted.data.get();
        out = hosted.out.get();
        tab = hosted.tab;
        ASSERT_TRUE(waitFor([&] { return data->terminal->columns() != 80; }));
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
    TerminalTabData* data = nullptr;
    OutputRecorder* out = nullptr;
    TerminalTab* tab = nullptr;
};

TEST_F(GhostTextTabTest, TabTypesTheSuggestionAndOtherwiseReachesTheShell) {
    remember(QStringLiteral("git status --short"));
    GhostTextOverlay* strip = tab->ghostText();
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(strip->isVisible());
    EXPECT_EQ(tab->view()->height(), tab->height());  // no space taken while idle

    type(QStringLiteral("git status"));
    ASSERT_TRUE(waitFor([&] { return strip->hasSuggestion(); }));
    EXPECT_EQ(*strip->state()->suggestion(), QStringLiteral(" --short"));
    EXPECT_EQ(strip->state()->currentInput(), QStringLiteral("git status"));
    ASSERT_TRUE(waitFor([&] { return strip->isVisible(); }));
    EXPECT_EQ(strip->height(), GhostTextOverlay::kHeight);
    EXPECT_EQ(strip->width(), tab->width());
    ASSERT_TRUE(waitFor([&] { return tab->view()->height() == tab->height() - strip->height(); }));
    EXPECT_EQ(strip->geometry().top(), tab->view()->geometry().bottom() + 1);  // directly below

    QKeyEvent dry(QEvent::ShortcutOverride, Qt::Key_Tab, {}, QStringLiteral("\t"));
    EXPECT_EQ(tab->routeKey(&dry, true), TerminalTab::KeyRoute::TabHandler);
    EXPECT_TRUE(strip->hasSuggestion()) << "a dry run accepted";
    QTest::keyClick(tab->view(), Qt::Key_Tab);
    EXPECT_FALSE(strip->hasSuggestion());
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

TEST_F(GhostTextTabTest, ThinkingShowsDuringAFetchAndTheStripHidesWithNothingFound) {
    // No AI service and no history match: "thinking..." while the store is searched, then the
    // strip goes away.
    GhostTextOverlay* strip = tab->ghostText();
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
