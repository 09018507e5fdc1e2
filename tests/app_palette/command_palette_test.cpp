// The palette as the user drives it: keys in its field, the window's actions, and the AI row
// against a fake OpenAI-compatible server.

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

#include "ai/fake_http_server.h"
#include "app/panels/command_palette.h"
#include "app/tab/tab_view.h"
#include "app/terminal_view.h"
#include "app_integration/integration_support.h"
#include "core/ai/ai_service.h"
#include "core/terminal/terminal.h"

namespace pellwyn::itest {
namespace {

using ai::AiProvider;

using panels::CommandPalette;
using test::CannedReply;
using test::FakeHttpServer;

QString screen(const term::Terminal& t) {
    QString out;
    for (int i = 0; i < t.lineCount(); ++i) {
        const term::LineRef line = t.line(i);
        for (int c = 0; c < line.columns; ++c)
            out += line.cells[c].ch ? QString::fromUcs4(&line.cells[c].ch, 1) : QStringLiteral(" ");
        out += QLatin1Char('\n');
    }
    return out;
}

QByteArray openaiReply(const QString& content) {
    const QJsonObject message{{QStringLiteral("content"), content}};
    const QJsonObject choice{{QStringLiteral("message"), message}};
    return QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}})
        .toJson(QJsonDocument::Compact);
}

class PaletteWindowTest : public WindowTest {
  protected:
    void useFakeOpenai(FakeHttpServer& server) {
        ASSERT_TRUE(server.listen());
        env.set("OPENAI_API_KEY", "test-openai-key-0002");
        env.set("PELLWYN_OPENAI_BASE_URL", server.baseUrl().toUtf8());
        env.set("PELLWYN_AI_PROVIDER", "openai");
    }
    static CommandPalette* openPalette(ShellWindow& w) {
        w.togglePalette();
        CommandPalette* p = w.commandPalette();
        EXPECT_NE(p, nullptr);
        return p;
    }
};

TEST_F(PaletteWindowTest, EnterOnTheEmptyQueryRunsNewTabAndClosesThePalette) {
    auto w = openWindow();
    CommandPalette* p = openPalette(*w);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->state().filtered().size(), 10u);  // one tab: nine fixed rows and its switch row
    QTest::keyClick(p->queryField(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return w->tabCount() == 2; }));
    EXPECT_FALSE(w->showPalette());
    EXPECT_EQ(w->commandPalette(), nullptr);
}

TEST_F(PaletteWindowTest, TypingNarrowsAndKeysMoveTheSelectionAndEscapeCloses) {
    auto w = openWindow();
    ASSERT_TRUE(w->addTab());
    CommandPalette* p = openPalette(*w);
    ASSERT_NE(p, nullptr);
    QTest::keyClicks(p->queryField(), QStringLiteral("shell"));
    ASSERT_EQ(p->state().filtered().size(), 2u);
    EXPECT_EQ(p->rowCount(), 2);  // no key configured: no AI row
    QTest::keyClick(p->queryField(), Qt::Key_Down);
    QTest::keyClick(p->queryField(), Qt::Key_Down);
    EXPECT_EQ(p->state().selectedIndex(), 1);
    QTest::keyClick(p->queryField(), Qt::Key_Up);
    EXPECT_EQ(p->state().selectedIndex(), 0);
    // A click on the row of "Shell 1" switches from the new tab to the first one.
    ASSERT_EQ(w->activeTab(), 1);
    const QPoint at = p->rowRect(0).center();
    QWidget* row = p->childAt(at);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->mapFrom(p, at));
    EXPECT_EQ(w->activeTab(), 0);
    EXPECT_FALSE(w->showPalette());

    p = openPalette(*w);
    ASSERT_NE(p, nullptr);
    QTest::keyClick(p->queryField(), Qt::Key_Escape);
    EXPECT_FALSE(w->showPalette());
    // A click on the dimmed area outside the panel closes too.
    p = openPalette(*w);
    ASSERT_NE(p, nullptr);
    QTest::mouseClick(p, Qt::LeftButton, {}, QPoint(5, p->height() - 5));
    EXPECT_FALSE(w->showPalette());
}

// A phrase that matches no window action asks the AI; Enter runs the chosen line of the answer in
// the active tab (the stand-in shell echoes what it is sent).
TEST_F(PaletteWindowTest, AnAnswerRunsInTheActiveTabAfterEnter) {
    FakeHttpServer server;
    useFakeOpenai(server);
    server.setDefaultReply(CannedReply::json(
        200, openaiReply(QStringLiteral("```bash\n# the biggest first\nls -lS | head -5\n```"))));
    auto w = openWindow();
    CommandPalette* p = openPalette(*w);
    ASSERT_NE(p, nullptr);
    QTest::keyClicks(p->queryField(), QStringLiteral("list large files here"));
    // One query, once typing pauses: for the whole phrase.
    auto askedWhole = [&] {
        for (const auto& request : server.requests())
            if (request.body.contains("list large files here")) return true;
        return false;
    };
    ASSERT_TRUE(waitFor([&] {
        return askedWhole() && !p->state().aiLoading() && p->state().aiSuggestion().has_value();
    }));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(p->rowCount(), 1);  // the AI row alone: no action matches
    QTest::keyClick(p->queryField(), Qt::Key_Return);
    EXPECT_FALSE(w->showPalette());
    EXPECT_TRUE(waitFor([&] {
        return screen(*w->tab(0)->terminal()).contains("ls -lS | head -5");
    })) << screen(*w->tab(0)->terminal()).toStdString();
    EXPECT_FALSE(screen(*w->tab(0)->terminal()).contains("biggest"));
}

// A newer text abandons the request for the older one: its answer, held back by the server, is
// never shown, and the row shows the answer for the text now in the field.
TEST_F(PaletteWindowTest, OnlyTheAnswerForTheTextInTheFieldIsShown) {
    FakeHttpServer server;
    useFakeOpenai(server);
    CannedReply held = CannedReply::json(200, openaiReply(QStringLiteral("echo older")));
    held.kind = CannedReply::Kind::hold;
    server.enqueue(held);
    server.setDefaultReply(CannedReply::json(200, openaiReply(QStringLiteral("echo newer"))));
    auto w = openWindow();
    CommandPalette* p = openPalette(*w);
    ASSERT_NE(p, nullptr);
    QTest::keyClicks(p->queryField(), QStringLiteral("zzzzq"));
    EXPECT_TRUE(p->state().aiLoading());  // at once, while the pause runs
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));
    QTest::keyClicks(p->queryField(), QStringLiteral("x"));
    ASSERT_TRUE(waitFor([&] { return p->state().aiSuggestion().has_value(); }));
    EXPECT_EQ(*p->state().aiSuggestion(), QStringLiteral("echo newer"));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(server.requests()[1].body.contains("zzzzqx"));
    // The older request was abandoned: its connection closes, and its answer reaches no one.
    ASSERT_TRUE(waitFor([&] { return server.heldOpen() == 0; }));
    EXPECT_EQ(server.releaseHeld(), 0);
    EXPECT_EQ(*p->state().aiSuggestion(), QStringLiteral("echo newer"));
    EXPECT_FALSE(p->state().aiLoading());
}

// An answer holding a control character (a carriage return could hide what runs) is no
// suggestion: no row, nothing to run.
TEST_F(PaletteWindowTest, AnAnswerWithControlCharactersOffersNothing) {
    FakeHttpServer server;
    useFakeOpenai(server);
    server.setDefaultReply(
        CannedReply::json(200, openaiReply(QStringLiteral("touch /tmp/x\r  ls -la"))));
    auto w = openWindow();
    CommandPalette* p = openPalette(*w);
    ASSERT_NE(p, nullptr);
    QTest::keyClicks(p->queryField(), QStringLiteral("zzzzq"));
    ASSERT_TRUE(waitFor([&] { return !server.requests().isEmpty() && !p->state().aiLoading(); }));
    EXPECT_FALSE(p->state().aiSuggestion().has_value());
    EXPECT_EQ(p->rowCount(), 0);
}

// A risky answer says why on its row, and choosing it only offers it in the tab, where it waits
// for y and Enter like the agent's own proposals.
TEST_F(PaletteWindowTest, ARiskyAnswerIsOfferedInTheTabInsteadOfRun) {
    // A real shell, whose prompt the proposal waits for; the command deletes a folder of the
    // sandbox, so its running shows.
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    ASSERT_FALSE(bash.isEmpty());
    env.set("SHELL", bash.toUtf8());
    const QString doomed = path(QStringLiteral("build"));
    ASSERT_TRUE(QDir().mkpath(doomed));
    const QString command = QStringLiteral("rm -rf ") + doomed;
    FakeHttpServer server;
    useFakeOpenai(server);
    server.setDefaultReply(CannedReply::json(200, openaiReply(command)));
    auto w = openWindow();
    ASSERT_TRUE(
        waitFor([&] { return w->tab(0)->atShellPrompt(TerminalSession::PromptScope::shell); }));
    CommandPalette* p = openPalette(*w);
    ASSERT_NE(p, nullptr);
    QTest::keyClicks(p->queryField(), QStringLiteral("throw the build away"));
    ASSERT_TRUE(waitFor([&] { return !p->state().aiLoading() && p->state().aiSuggestion(); }));
    EXPECT_EQ(p->aiRowHint(), QStringLiteral("⚠ deletes files recursively"));
    QTest::keyClick(p->queryField(), Qt::Key_Return);
    EXPECT_FALSE(w->showPalette());

    agent::Agent* agent = w->tabView(0)->agent();
    ASSERT_TRUE(agent->hasPendingCommand());
    EXPECT_EQ(agent->pendingCommand(), command);
    EXPECT_TRUE(waitFor([&] {
        return screen(*w->tab(0)->terminal())
            .contains(QStringLiteral("⚠ deletes files recursively"));
    }));
    ASSERT_TRUE(
        waitFor([&] { return w->tab(0)->atShellPrompt(TerminalSession::PromptScope::shell); }));
    QTest::keyClick(w->tabView(0)->view(), Qt::Key_Return);
    EXPECT_TRUE(agent->hasPendingCommand());  // Enter alone does not run it
    QTest::keyClick(w->tabView(0)->view(), Qt::Key_Y);
    QTest::keyClick(w->tabView(0)->view(), Qt::Key_Return);
    EXPECT_FALSE(agent->hasPendingCommand());
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(doomed); }));
}

// An answer that arrives after the palette was closed is dropped: nothing runs, nothing shows.
TEST_F(PaletteWindowTest, AnAnswerAfterClosingIsDropped) {
    FakeHttpServer server;
    useFakeOpenai(server);
    CannedReply held = CannedReply::json(200, openaiReply(QStringLiteral("echo too-late")));
    held.kind = CannedReply::Kind::hold;
    server.setDefaultReply(held);
    auto w = openWindow();
    CommandPalette* p = openPalette(*w);
    ASSERT_NE(p, nullptr);
    QTest::keyClicks(p->queryField(), QStringLiteral("zzzzq"));
    ASSERT_TRUE(waitFor([&] { return !server.requests().isEmpty(); }));
    QTest::keyClick(p->queryField(), Qt::Key_Escape);
    ASSERT_FALSE(w->showPalette());
    // Every held request is answered; the service has its answers once it has timed them.
    ASSERT_TRUE(waitFor([&] {
        server.releaseHeld();
        return w->aiService()->avgLatencies().count(AiProvider::openai) > 0;
    }));
    EXPECT_EQ(w->commandPalette(), nullptr);
    // Anything typed for the late answer would reach the shell before a line typed now.
    w->runInActiveTab(QStringLiteral("# palette-barrier"));
    ASSERT_TRUE(
        waitFor([&] { return screen(*w->tab(0)->terminal()).contains("palette-barrier"); }));
    EXPECT_FALSE(screen(*w->tab(0)->terminal()).contains("too-late"));
}

// With many tabs the rows scroll; the scroll bar sits beside them, not over their badges.
TEST_F(PaletteWindowTest, TheScrollBarDoesNotCoverTheRows) {
    auto w = openWindow();
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(w->addTab());
    CommandPalette* p = openPalette(*w);
    ASSERT_NE(p, nullptr);
    auto* scroll = p->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->isVisible(); }));
    const QRect barRect(bar->mapTo(p, QPoint(0, 0)), bar->size());
    EXPECT_LT(p->rowRect(0).right(), barRect.left());
}

}  // namespace
}  // namespace pellwyn::itest
