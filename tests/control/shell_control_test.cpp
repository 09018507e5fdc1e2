// The window's automation actions: the state report, and the protocol over a real socket against
// an offscreen window whose tabs run real shells.
#include <QFile>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include "app/shell_control.h"
#include "app_integration/integration_support.h"

namespace pellwyn::itest {
namespace {

using control::Json;

// The variables are set in SetUp, before a test body opens its window, because the window decides
// from PELLWYN_CONTROL_SOCKET whether to listen. A test that wants other values must set them
// before openWindow().
class ShellControlTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A fixed shell makes the results independent of the user's own; the commands below rely
        // on its arithmetic expansion and printf.
        env.set("SHELL", "/bin/bash");
        env.set("PELLWYN_CONTROL_SOCKET", QFile::encodeName(socketPath()));
    }
    QString socketPath() const { return path(QStringLiteral("control.sock")); }

    // One request over a fresh connection; the answer as JSON (null when none came).
    Json ask(const std::string& request) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // The window that answers lives in this process, so each wait keeps events running instead
        // of blocking on the socket. Returning nullptr gives a JSON null, which callers can tell
        // apart with is_object().
        if (!waitFor([&] { return socket.state() == QLocalSocket::ConnectedState; }, 5000))
            return nullptr;
        socket.write(QByteArray::fromStdString(request + "\n"));
        // The protocol is one line each way. Waiting for a whole line keeps a partly received
        // answer from reaching the parser.
        if (!waitFor([&] { return socket.canReadLine(); }, 10000)) return nullptr;
        return Json::parse(socket.readLine().toStdString());
    }

    // Waits until read_output of the tab shows `text`.
    ::testing::AssertionResult outputShows(const std::string& tab, const std::string& text) {
        // The answer is kept outside the lambda so that the failure message can show the last one
        // received.
        Json answer;
        const bool shown = waitFor([&] {
            // `tab` is a piece of JSON spliced in before the closing brace, so it must start with
            // a comma: ,"tab":2 gives {"action":"read_output","lines":20,"tab":2}. An empty one
            // leaves the parameter out.
            answer = ask(R"({"action":"read_output","lines":20)" + tab + "}");
            // The order of the checks matters: value() throws on anything but an object, and
            // "result" is only read once the answer says ok.
            return answer.is_object() && answer.value("ok", false) &&
                   answer["result"]["text"].get<std::string>().find(text) != std::string::npos;
        });
        if (shown) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "last answer: " << answer.dump();
    }
};

// The window opens with one tab, so two more make three. activateTab() counts from 0 while the
// report's "n" counts from 1: index 1 is the tab reported with n 2.
TEST_F(ShellControlTest, StateListsTabsInOrderWithTheActiveOneMarked) {
    auto w = openWindow();
    ASSERT_TRUE(w->addTab());
    ASSERT_TRUE(w->addTab());
    w->activateTab(1);
    const Json state = w->shellControl()->state();
    ASSERT_EQ(state["tabs"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const Json& tab = state["tabs"][size_t(i)];
        // Keys in the report's order.
        std::vector<std::string> keys;
        // The vectors are compared in order, so this also requires that Json keeps the order of
        // insertion; sorted keys would begin with "active".
        for (const auto& [key, value] : tab.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"n", "title", "cwd", "active"}));
        EXPECT_EQ(tab["n"], i + 1);
        EXPECT_EQ(tab["title"], w->tab(i)->title().toStdString());
        EXPECT_EQ(tab["cwd"], w->tab(i)->cwd().toStdString());
        EXPECT_EQ(tab["active"], i == 1);
    }
}

TEST(ShellControlState, NoTabsGiveAnEmptyList) {
    ShellControl control([] { return std::vector<tab::TabSession*>{}; }, [] { return 0; }, nullptr,
                         nullptr);
    EXPECT_EQ(control.state().dump(), R"({"tabs":[]})");
    EXPECT_EQ(control.control().answer(R"({"id":1,"action":"read_output"})"),
              R"({"id":1,"ok":false,"error":"there is no tab"})");
    // The four actions, in their order.
    std::vector<QString> names;
    for (const auto& a : control.actions()) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<QString>{"read_output", "run_command", "new_tab", "switch_tab"}));
}

// The steps build on each other: the second tab made here is the one later commands are sent to,
// and switching back needs both tabs.
TEST_F(ShellControlTest, ActionsOverTheSocketDriveRealShells) {
    auto w = openWindow();
    ASSERT_TRUE(w->shellControl()->control().isListening());

    // The raw string needs its own delimiter j because the command ends in a parenthesis followed
    // by a quote, which would close a plain raw string early.
    Json answer = ask(R"j({"id":1,"action":"run_command","command":"echo marker-$((6*7))"})j");
    EXPECT_EQ(answer.dump(), R"({"id":1,"ok":true,"result":{"tab":1}})");
    // The shell ran it: the sum appears, not only the typed text.
    EXPECT_TRUE(outputShows("", "marker-42"));
    // The history record of its output carries the command, as if it had been typed.
    EXPECT_TRUE(waitFor([&] {
        const auto found = search(*w->bufferStore(), QStringLiteral("marker"));
        return found.size() == 1 && found[0].command == QLatin1String("echo marker-$((6*7))");
    }));

    const QString dir = path(QStringLiteral("home"));
    answer = ask(R"({"id":2,"action":"new_tab","cwd":")" + dir.toStdString() + R"("})");
    // The protocol numbers the new tab 2 while activeTab() gives its index, 1. Opening a tab also
    // makes it the active one.
    EXPECT_EQ(answer.dump(), R"({"id":2,"ok":true,"result":{"n":2}})");
    ASSERT_EQ(w->tabCount(), 2);
    EXPECT_EQ(w->activeTab(), 1);
    // The new tab's shell is sent its change of directory shortly after it starts.
    EXPECT_TRUE(outputShows(R"(,"tab":2)", "cd '" + dir.toStdString() + "'"));
    // Sent only after the cd has shown up, so that the shell takes the two in order. The typed
    // text holds $PWD unexpanded, so finding the directory after "at-" means that the shell ran
    // the command there.
    answer = ask(R"({"id":3,"action":"run_command","tab":2,"command":"echo at-$PWD"})");
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    EXPECT_TRUE(outputShows(R"(,"tab":2)", "at-" + dir.toStdString()));

    answer = ask(R"({"id":4,"action":"switch_tab","n":1})");
    EXPECT_EQ(answer.dump(), R"({"id":4,"ok":true,"result":{"n":1}})");
    EXPECT_EQ(w->activeTab(), 0);

    answer = ask(R"({"id":5,"action":"state"})");
    EXPECT_EQ(answer["result"]["tabs"].size(), 2u);
    EXPECT_EQ(answer["result"]["tabs"][0]["active"], true);

    // A line longer than the screen is wide comes back whole.
    ask(R"({"action":"run_command","tab":1,"command":"printf '%0300d\\n' 7"})");
    // %0300d pads the 7 with zeros to 300 digits, that is 299 zeros and the 7. A line break put in
    // where the screen wraps would split this run and the search would fail.
    EXPECT_TRUE(outputShows(R"(,"tab":1)", std::string(299, '0') + "7"));

    // read_output gives at most `lines` lines, the newest last.
    answer = ask(R"({"id":6,"action":"read_output","tab":1,"lines":1})");
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    // With one line asked for, no line break at all may appear, so there is none at the end of the
    // text either.
    EXPECT_EQ(answer["result"]["text"].get<std::string>().find('\n'), std::string::npos);
}

struct ErrorCase {
    const char* name;
    const char* request;
    const char* error;
};

// The base fixture is already a googletest Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ShellControlErrors : public ShellControlTest,
                           public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ShellControlErrors, AnswerWithTheReason) {
    auto w = openWindow();
    const Json answer = ask(GetParam().request);
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], GetParam().error);
    // A refused request must have no effect: the new_tab with a bad directory, for one, may not
    // leave a tab behind.
    EXPECT_EQ(w->tabCount(), 1);
}

// One tab is open, so 0 and 2 lie just outside the range on either side, and 10001 is one above
// the limit for lines. Types are not converted: "1" is refused as a tab number and 5 as a command.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellControlErrors,
    ::testing::Values(
        ErrorCase{"TabOutOfRange", R"({"action":"read_output","tab":2})",
                  "no tab 2 (tabs are 1 to 1)"},
        ErrorCase{"TabZero", R"({"action":"run_command","tab":0,"command":"x"})",
                  "no tab 0 (tabs are 1 to 1)"},
        ErrorCase{"TabNotANumber", R"({"action":"read_output","tab":"1"})",
                  "parameter tab must be an integer, not string"},
        ErrorCase{"TooManyLines", R"({"action":"read_output","lines":10001})",
                  "parameter lines must be between 1 and 10000"},
        ErrorCase{"NoCommand", R"({"action":"run_command"})", "missing parameter: command"},
        ErrorCase{"CommandNotText", R"({"action":"run_command","command":5})",
                  "parameter command must be a string, not number"},
        ErrorCase{"NotADirectory", R"({"action":"new_tab","cwd":"/no/such/dir"})",
                  "not a directory: /no/such/dir"},
        ErrorCase{"SwitchWithoutN", R"({"action":"switch_tab"})", "missing parameter: n"},
        ErrorCase{"SwitchOutOfRange", R"({"action":"switch_tab","n":3})",
                  "no tab 3 (tabs are 1 to 1)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is written and closed before the window opens, so the window finds the path taken. It
// must go on without the socket, say so in its own notice and not in the one for the store, and
// neither replace nor empty the file.
TEST_F(ShellControlTest, AFileInTheWayIsLeftAloneAndNoticed) {
    QFile file(socketPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("mine");
    file.close();
    auto w = openWindow();
    EXPECT_FALSE(w->shellControl()->control().isListening());
    EXPECT_TRUE(w->controlNotice().startsWith(QStringLiteral("Automation control is off: ")))
        << w->controlNotice().toStdString();
    EXPECT_TRUE(w->storeNotice().isEmpty());
    EXPECT_EQ(readAll(socketPath()), QByteArray("mine"));
    EXPECT_EQ(w->tabCount(), 1);
}

// The inner block destroys the first window before the variable is set again, so the second window
// starts with nothing left from it.
TEST_F(ShellControlTest, NoVariableNoSocketAndShutDownClosesIt) {
    {
        env.unset("PELLWYN_CONTROL_SOCKET");
        auto w = openWindow();
        EXPECT_FALSE(w->shellControl()->control().isListening());
        EXPECT_TRUE(w->controlNotice().isEmpty());
    }
    env.set("PELLWYN_CONTROL_SOCKET", QFile::encodeName(socketPath()));
    auto w = openWindow();
    // Without this check the last one would also pass if the socket had never been made.
    ASSERT_TRUE(QFileInfo::exists(socketPath()));
    w->shutdown();
    // The window object still exists here, so it is shutdown() that removed the socket file, not
    // the destructor.
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
}

}  // namespace
}  // namespace pellwyn::itest
