// "#" requests in a tab: the Enter that sends one, "✨ thinking...", the confirmation keys and
// what reaches the shell, autorun, model text shown without acting as escape sequences, and a
// proposed pane opened in the window.
// The tab's "shell" reports every byte it receives; the AI service talks to a fake server.
#include <QKeyEvent>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ai/fake_http_server.h"
#include "app/panes/pane_manager.h"
#include "app/shell_window.h"
#include "app/tab/tab_view.h"
#include "app/terminal_view.h"
#include "app_test_support.h"
#include "core/agent/agent.h"
#include "core/ai/ai_service.h"
#include "support/sandbox.h"

namespace pellwyn {
namespace {

using ai::AiService;
using chrome::kCommandModifier, chrome::kControlModifier;

using test::CannedReply;
using test::decodeRepr;
using test::EnvGuard;
using test::FakeHttpServer;
using test::OutputRecorder;
using test::waitFor;

QByteArray answer(const QByteArray& blocks) {
    return R"({"content":[)" + blocks + "]}";
}

class AgentTabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid() && server.listen());
        env.set("SHELL", test::dataFile("echo_bytes.py").toUtf8());
    }

    // Opens the tab with an AI service pointed at the fake server.
    void open(bool anthropicKey = true, bool autorun = false) {
        QProcessEnvironment settings;
        settings.insert(QStringLiteral("HOME"), home.path());
        settings.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("cfg")));
        if (anthropicKey)
            settings.insert(QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("test-key-5"));
        else
            settings.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("test-key-6"));
        settings.insert(QStringLiteral("PELLWYN_ANTHROPIC_BASE_URL"), server.baseUrl());
        if (autorun) settings.insert(QStringLiteral("PELLWYN_AGENT_AUTORUN"), QStringLiteral("1"));
        service = std::make_unique<AiService>(settings);
        const QString error = hosted.open(service.get(), nullptr, QSize(900, 500));
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        data = hosted.data.get();
        out = hosted.out.get();
        tab = hosted.tab;
        tab->onNewTab = [this](const QString&) { ++newTabs; };
        tab->onOpenPane = [this](const QString& position, double size, const QString& command,
                                 const QString& label, bool minimized) {
            panes << QStringLiteral("%1 %2 %3 [%4] %5")
                         .arg(position)
                         .arg(size)
                         .arg(label, command)
                         .arg(minimized);
            return panes::PaneOpenResult{QStringLiteral("pane-1"), QString()};
        };
        ASSERT_TRUE(out->waitForText("ready\r\n"));
        tab->requestFocus();
        ASSERT_TRUE(waitFor([&] { return tab->view()->hasFocus(); }));
    }

    // Puts a typed line on the screen as the shell's echo would, then presses Enter.
    void enterLine(const char* line) {
        data->handleChunk("\r\n$ ");
        data->handleChunk(line);
        QTest::keyClick(tab->view(), Qt::Key_Return);
    }
    QString screen() const { return test::screenText(*data->terminal()); }
    bool waitScreen(const QString& text) {
        return waitFor([&] { return screen().contains(text); });
    }
    // Waits until the shell has received `bytes`; returns everything received meanwhile.
    QByteArray waitReceived(const QByteArray& bytes) { return hosted.waitReceived(bytes); }
    // Types a marker key so that everything sent before it has surely arrived.
    QByteArray receivedBeforeMarker() {
        data->writeToShell(QByteArray("@"));
        QByteArray got = waitReceived("@");
        got.chop(1);
        return got;
    }

    EnvGuard env;
    QTemporaryDir home;
    FakeHttpServer server;
    std::unique_ptr<AiService> service;
    QStringList panes;
    int newTabs = 0;
    test::HostedTab hosted;
    tab::TabSession* data = nullptr;
    OutputRecorder* out = nullptr;
    tab::TabView* tab = nullptr;
};

TEST_F(AgentTabTest, AProposedCommandRunsOnlyAfterEnter) {
    open();
    server.enqueue(CannedReply::json(
        200,
        answer(
            R"({"type":"tool_use","id":"1","name":"run_command","input":{"command":"df -h"}})")));
    enterLine("# show disk usage");
    // The "#" line is erased from the shell's line editor; the Enter never reaches the shell.
    EXPECT_EQ(waitReceived("\x15"), QByteArray("\x15"));
    EXPECT_TRUE(screen().contains(QStringLiteral("✨ thinking...")));
    ASSERT_TRUE(waitScreen(QStringLiteral("Enter=run  Esc=skip  e=edit")));
    EXPECT_TRUE(screen().contains(QStringLiteral("→ df -h")));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests().front().body.contains(R"("content":"show disk usage")"));
    ASSERT_TRUE(tab->agent()->hasPendingCommand());

    // While it waits, other keys do nothing at all, window commands included.
    QTest::keyClick(tab->view(), Qt::Key_X);
    QTest::keyClick(tab->view(), Qt::Key_T, kCommandModifier);
    EXPECT_EQ(receivedBeforeMarker(), QByteArray());
    EXPECT_EQ(newTabs, 0);

    QTest::keyClick(tab->view(), Qt::Key_Return);
    EXPECT_EQ(waitReceived("df -h\n"), QByteArray("df -h\n"));
    EXPECT_FALSE(tab->agent()->hasPendingCommand());
    // Nothing follows the command: a line break would be read by it (answering a question it
    // asks, such as a confirmation); the shell shows its own prompt once the command is done.
    QTest::keyClick(tab->view(), Qt::Key_X);
    EXPECT_EQ(waitReceived("x"), QByteArray("x"));
}

TEST_F(AgentTabTest, EscSkipsAProposalAndEPutsAnOfferedCommandOnTheLine) {
    open();
    server.enqueue(CannedReply::json(
        200,
        answer(
            R"({"type":"tool_use","id":"1","name":"run_command","input":{"command":"rm -rf build"}})")));
    enterLine("# clean up");
    ASSERT_TRUE(waitScreen(QStringLiteral("Enter=run  Esc=skip  e=edit")));
    QTest::keyClick(tab->view(), Qt::Key_Escape);
    ASSERT_TRUE(waitScreen(QStringLiteral("skipped")));
    EXPECT_EQ(receivedBeforeMarker(), QByteArray("\x15\n"));

    server.enqueue(
        CannedReply::json(200, answer(R"({"type":"text","text":"```bash\nls -la\n```"})")));
    enterLine("# list everything");
    ASSERT_TRUE(waitScreen(QStringLiteral("Enter=run  Esc=cancel  e=edit")));
    QTest::keyClick(tab->view(), Qt::Key_E);
    // On a fresh input line (the old one erased, an empty line entered), without a line end:
    // nothing runs until the user presses Enter.
    EXPECT_EQ(receivedBeforeMarker(), QByteArray("\x15\x15\nls -la"));
    EXPECT_FALSE(tab->agent()->hasPendingCommand());
}

TEST_F(AgentTabTest, WithAutorunCommandsAndPanesAreCarriedOutAtOnce) {
    open(true, true);
    server.enqueue(CannedReply::json(
        200,
        answer(
            R"({"type":"tool_use","id":"1","name":"run_command","input":{"command":"df -h"}},)"
            R"({"type":"tool_use","id":"2","name":"open_pane","input":{"command":"npm run dev"}})")));
    enterLine("# start it");
    EXPECT_EQ(waitReceived("df -h\n"), QByteArray("\x15"
                                                  "df -h\n"));
    EXPECT_EQ(panes, QStringList{QStringLiteral("bottom 0.2 npm [npm run dev] 0")});
    EXPECT_TRUE(screen().contains(QStringLiteral("→ opening pane: npm")));
    EXPECT_FALSE(tab->agent()->hasPendingCommand());
    EXPECT_EQ(receivedBeforeMarker(), QByteArray());  // no line break after the command
}

// Even with autorun a risky command waits: Enter alone only reminds, y then Enter runs it.
TEST_F(AgentTabTest, ARiskyCommandRunsOnlyAfterYThenEnterEvenWithAutorun) {
    open(true, true);
    server.enqueue(CannedReply::json(200, answer(R"({"type":"text","text":"rm -rf build"})")));
    enterLine("# clean the build");
    ASSERT_TRUE(waitScreen(QStringLiteral("⚠ deletes files recursively")));
    ASSERT_TRUE(waitScreen(QStringLiteral("y then Enter=run  Esc=cancel  e=edit")));
    QTest::keyClick(tab->view(), Qt::Key_Return);
    ASSERT_TRUE(waitScreen(QStringLiteral("type y first to run it")));
    EXPECT_EQ(receivedBeforeMarker(), QByteArray("\x15"));
    EXPECT_TRUE(tab->agent()->hasPendingCommand());

    QTest::keyClick(tab->view(), Qt::Key_Y);
    QTest::keyClick(tab->view(), Qt::Key_Return);
    EXPECT_EQ(waitReceived("rm -rf build\n"), QByteArray("rm -rf build\n"));
    EXPECT_FALSE(tab->agent()->hasPendingCommand());
}

// "# why did that fail" after a failed command sends that command and the end of its output.
TEST_F(AgentTabTest, TheRequestCarriesTheLastCommandFromTheTabsHistory) {
    open();
    data->commandEntered(QStringLiteral("ls /nonexistent"));
    data->handleChunk(
        "ls /nonexistent\r\nls: cannot access '/nonexistent': No such file or "
        "directory\r\n$ ");
    ASSERT_TRUE(waitFor([&] { return data->lastCommandRecord().has_value(); }));
    server.enqueue(CannedReply::json(200, answer(R"({"type":"text","text":"ls /"})")));
    enterLine("# why did that fail");
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));
    const QByteArray body = server.requests().front().body;
    EXPECT_TRUE(body.contains(R"(\n\nLast command:\n$ ls /nonexistent\nExit status: )"));
    EXPECT_TRUE(body.contains(R"(\nOutput (last lines):\nls: cannot access '/nonexistent': )"
                              R"(No such file or directory")"));
}

TEST_F(AgentTabTest, WithoutAnAnthropicKeyTheLineStaysAndNothingIsSent) {
    open(false);
    enterLine("# show disk usage");
    ASSERT_TRUE(waitScreen(QStringLiteral("No API key configured")));
    EXPECT_EQ(receivedBeforeMarker(), QByteArray());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AgentTabTest, ModelTextIsShownButNeverActsOnTheTerminal) {
    open();
    const QString titleBefore = data->title();
    server.enqueue(CannedReply::json(
        200,
        answer(
            R"({"type":"text","text":"\u001b]0;pwned\u0007\u001b[2J\u001b]8;;http://x\u001b\\echo hi"},)"
            R"({"type":"tool_use","id":"1","name":"notify","input":{"message":"\u001b[?1049hdone"}})")));
    enterLine("# anything");
    ASSERT_TRUE(waitScreen(QStringLiteral("✓ [?1049hdone")));
    ASSERT_TRUE(waitScreen(QStringLiteral("]0;pwned[2J]8;;http://x\\echo hi")));
    EXPECT_EQ(data->title(), titleBefore);
    EXPECT_FALSE(data->terminal()->isAlternateScreen());
    EXPECT_TRUE(screen().contains(QStringLiteral("# anything")));  // the screen was not cleared
}

TEST(AgentWindowTest, AProposedPaneOpensInTheWindowAfterEnter) {
    testsupport::Sandbox sandbox;
    ASSERT_TRUE(sandbox.isValid());
    FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    sandbox.env.set("SHELL", test::dataFile("echo_bytes.py").toUtf8());
    sandbox.env.set("ANTHROPIC_API_KEY", "test-key-7");
    sandbox.env.set("PELLWYN_ANTHROPIC_BASE_URL", server.baseUrl().toUtf8());
    server.enqueue(CannedReply::json(
        200,
        answer(
            R"({"type":"tool_use","id":"1","name":"open_pane","input":{"command":"sleep 100"}})")));

    ShellWindow w;
    w.resize(1000, 700);
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.tabCount() == 1; }));
    tab::TabView* tab = w.tabView(0);
    // The stand-in shell reads keys raw (as a line editor at its prompt does) once it says ready.
    ASSERT_TRUE(waitFor([&] {
        return test::screenText(*tab->data()->terminal()).contains(QStringLiteral("size "));
    }));
    tab->data()->handleChunk("$ # watch something");
    tab->requestFocus();
    ASSERT_TRUE(waitFor([&] { return tab->view()->hasFocus(); }));
    QTest::keyClick(tab->view(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] {
        return test::screenText(*tab->data()->terminal())
            .contains(QStringLiteral("Enter=run  Esc=skip"));
    })) << test::screenText(*tab->data()->terminal()).toStdString();
    EXPECT_TRUE(test::screenText(*tab->data()->terminal())
                    .contains(QStringLiteral("→ opening pane: sleep (sleep 100)")));
    EXPECT_TRUE(w.bottomPanes().empty());

    QTest::keyClick(tab->view(), Qt::Key_Return);
    ASSERT_EQ(w.bottomPanes().size(), 1u);
    EXPECT_EQ(w.bottomPanes()[0]->label, QStringLiteral("sleep"));
    EXPECT_DOUBLE_EQ(w.bottomPanes()[0]->size, 0.2);
    EXPECT_FALSE(tab->agent()->hasPendingCommand());
}

}  // namespace
}  // namespace pellwyn
