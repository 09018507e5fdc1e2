// The agent on an OpenAI-compatible server: the exact body sent (a hand-written golden text),
// the missing Authorization for a local server without a key, the "Last command" block with its
// redaction, tool_calls read back in order, and the error line that gives the server's reason.
#include "core/agent/agent.h"
#include "core/agent/agent_request.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "agent_test_support.h"
#include "ai/fake_http_server.h"

namespace pellwyn::agent {
namespace {

using ai::AiProvider;
using ai::AiService;
using ai::HttpResponse;

using agenttest::FakeHost;
using agenttest::waitFor;
using test::CannedReply;
using test::FakeHttpServer;

// Fills the three placeholders of the golden file. The values go in as raw bytes, so a context
// must already be escaped the way it stands inside a JSON string. They are put in one after
// another: a value that holds a later placeholder would have it replaced too. The open is checked
// with EXPECT because ASSERT needs a function that returns void; if it fails, the text is empty
// and the comparison of the body fails as well.
QByteArray golden(const QByteArray& cwd, const QByteArray& context, const QByteArray& request) {
    QFile file(QStringLiteral(PELLWYN_TEST_DATA_DIR "/openai_agent_request.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    text.replace("@CWD@", cwd);
    text.replace("@CONTEXT@", context);
    text.replace("@REQUEST@", request);
    return text;
}

// A service whose only AI is a local OpenAI-compatible server (and, when given, an OpenAI key).
std::unique_ptr<AiService> localService(const QString& home, const QString& baseUrl,
                                        std::map<QString, QString> extra = {}) {
    // A default QProcessEnvironment is empty and takes nothing from the process, so a key set on
    // the developer's machine does not reach the service. HOME and XDG_CONFIG_HOME lie in the
    // caller's temporary directory for the same reason: no env file of the real user is found
    // there.
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("PELLWYN_OPENAI_BASE_URL"), baseUrl);
    env.insert(QStringLiteral("PELLWYN_OPENAI_MODEL"), QStringLiteral("local-model"));
    // Inserted last, since insert replaces a value that is already there: a test can override the
    // settings above.
    for (const auto& [name, value] : extra) env.insert(name, value);
    return std::make_unique<AiService>(env);
}

HttpResponse reply(int status, const QByteArray& body) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.contentType = "application/json";
    return r;
}

// Each test has its own server, home and log. Members are destroyed in reverse order of
// declaration, so the agent goes before the service it was given a raw pointer to, and the service
// before the server it talks to; keep that order when adding members.
class OpenaiAgentTest : public ::testing::Test {
  protected:
    // A fatal failure here makes googletest skip the test body. The server has to listen before
    // makeAgent asks for its base URL.
    void SetUp() override { ASSERT_TRUE(home.isValid() && server.listen()); }

    void makeAgent(std::map<QString, QString> extra = {}) {
        service = localService(home.path(), server.baseUrl(), std::move(extra));
        auto host = std::make_unique<FakeHost>();
        // The three ways out of the agent share one log, told apart by a prefix: T for the
        // terminal, S for the shell, E for the input line. A test can thus see where a text went
        // and what came before it.
        host->onWriteToTerminal = [this](const QString& t) { log << QStringLiteral("T:") + t; };
        host->onWriteToShell = [this](const QString& t) { log << QStringLiteral("S:") + t; };
        host->onPutOnInputLine = [this](const QString& t) { log << QStringLiteral("E:") + t; };
        host->onWorkingDirectory = [] { return QStringLiteral("/srv/app"); };
        // Read when the agent asks, not now, so a test may set lastCommand after makeAgent.
        host->onLastCommand = [this] { return lastCommand; };
        agent = std::make_unique<Agent>(service.get(), std::move(host));
    }

    QTemporaryDir home;
    FakeHttpServer server;
    std::unique_ptr<AiService> service;
    std::unique_ptr<Agent> agent;
    std::optional<LastCommand> lastCommand;
    QStringList log;
};

TEST_F(OpenaiAgentTest, ALocalServerGetsTheGoldenBodyWithTheLastCommandAndNoKey) {
    makeAgent();
    ASSERT_EQ(service->provider(), AiProvider::openai);  // the only AI there is
    lastCommand = LastCommand{QStringLiteral("ls /nonexistent"), 2,
                              QStringLiteral("ls: cannot access '/nonexistent': No such file or "
                                             "directory")};
    // The answer has plain text and no tool call; the text itself becomes the command on offer.
    server.enqueue(CannedReply::json(
        200, R"({"choices":[{"message":{"role":"assistant","content":"ls /"}}]})"));
    agent->handleHashCommand(QStringLiteral("why did that fail"));
    ASSERT_TRUE(waitFor([&] { return agent->hasPendingCommand(); }));

    ASSERT_EQ(server.requests().size(), 1);
    const test::RecordedRequest& sent = server.requests().front();
    EXPECT_EQ(sent.target, "/v1/chat/completions");
    EXPECT_EQ(sent.headers.value("content-type"), "application/json");
    EXPECT_FALSE(sent.headers.contains("authorization"));
    // The comparison is byte for byte, so the order of keys and the spacing count, not just the
    // JSON value. In the raw strings \n is a backslash and an n, which is how a line break stands
    // inside the JSON text.
    EXPECT_EQ(sent.body,
              golden("/srv/app",
                     R"(\n\nLast command:\n$ ls /nonexistent\nExit status: 2\nOutput (last )"
                     R"(lines):\nls: cannot access '/nonexistent': No such file or directory)",
                     "why did that fail"));
    EXPECT_EQ(agent->pendingCommand(), QStringLiteral("ls /"));
}

TEST_F(OpenaiAgentTest, AKeyIsSentAsBearerAndTheContextCanBeLeftOut) {
    makeAgent({{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("test-openai-4")},
               {QStringLiteral("PELLWYN_AI_PROVIDER"), QStringLiteral("openai")},
               {QStringLiteral("PELLWYN_AGENT_CONTEXT"), QStringLiteral("0")}});
    // There is a last command to send, so the empty context below is the work of
    // PELLWYN_AGENT_CONTEXT=0 and not of a missing record.
    lastCommand = LastCommand{QStringLiteral("make"), 1, QStringLiteral("error")};
    agent->handleHashCommand(QStringLiteral("fix it"));
    ASSERT_TRUE(waitFor([&] { return agent->outstanding() == 0 || agent->hasPendingCommand(); }));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().headers.value("authorization"), "Bearer test-openai-4");
    EXPECT_EQ(server.requests().front().body, golden("/srv/app", "", "fix it"));
}

TEST_F(OpenaiAgentTest, ToolCallsRunInOrderAndAServerWithoutToolsStillAnswers) {
    makeAgent();
    // arguments is JSON text inside a JSON string, hence the second level of quotes.
    server.enqueue(CannedReply::json(
        200,
        R"({"choices":[{"message":{"content":null,"tool_calls":[)"
        R"({"id":"1","type":"function","function":{"name":"notify","arguments":"{\"message\":\"hi\"}"}},)"
        R"({"id":"2","type":"function","function":{"name":"run_command","arguments":"{\"command\":\"df -h\"}"}}]}}]})"));
    agent->handleHashCommand(QStringLiteral("disk"));
    // The first call, notify, is carried out without asking; the second, run_command, stops and
    // waits. Reaching this state therefore means the notice has already been written, and the log
    // can be checked without another wait.
    ASSERT_TRUE(waitFor([&] { return agent->pending() == Agent::Pending::toolCall; }));
    EXPECT_TRUE(log.contains(QStringLiteral("T:\r\n\x1B[32m  ✓ hi\x1B[0m")));
    EXPECT_EQ(agent->pendingCommand(), QStringLiteral("df -h"));
}

// A local server started without tool support refuses the tools; the request goes once more
// without them and its text answer is offered. Other refusals are shown as they are.
TEST_F(OpenaiAgentTest, AServerThatRefusesToolsIsAskedAgainWithoutThem) {
    makeAgent();
    // The two replies are used in the order they are queued: the refusal for the request with
    // tools, the answer for the one without.
    server.enqueue(CannedReply::json(
        500, R"({"error":{"code":500,"message":"tools param requires --jinja flag"}})"));
    server.enqueue(CannedReply::json(200, R"({"choices":[{"message":{"content":"df -h"}}]})"));
    agent->handleHashCommand(QStringLiteral("disk"));
    ASSERT_TRUE(waitFor([&] { return agent->hasPendingCommand(); }));
    EXPECT_EQ(agent->pendingCommand(), QStringLiteral("df -h"));
    ASSERT_EQ(server.requests().size(), 2);
    const auto first = nlohmann::json::parse(server.requests()[0].body.toStdString());
    const auto second = nlohmann::json::parse(server.requests()[1].body.toStdString());
    EXPECT_TRUE(first.contains("tools"));
    EXPECT_FALSE(second.contains("tools"));
    // OpenAI's API rejects a tool_choice without tools, so the two have to go together.
    EXPECT_FALSE(second.contains("tool_choice"));
    EXPECT_EQ(second["messages"], first["messages"]);
    agent->cancelPendingCommand();

    // The word tool in the reason must not be enough to set off a second attempt: this refusal is
    // final.
    server.enqueue(CannedReply::json(401, R"({"error":{"message":"bad tool key"}})"));
    agent->handleHashCommand(QStringLiteral("disk"));
    ASSERT_TRUE(waitFor([&] { return agent->outstanding() == 0; }));
    // Two requests from the first half and one from this one; a repeat without tools would make it
    // four.
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_TRUE(log.join(QString()).contains(QStringLiteral("API error: 401 \u2014 bad tool key")));
}

// A server that cannot be reached is named in the error line.
TEST(OpenaiAgentRequest, AConnectionFailureNamesTheServer) {
    QTemporaryDir home;
    auto closed = std::make_unique<FakeHttpServer>();
    ASSERT_TRUE(home.isValid() && closed->listen());
    const QString url = closed->baseUrl();
    const quint16 port = closed->port();
    closed.reset();  // nothing listens there any more
    auto service = localService(home.path(), url);
    QObject context;
    std::optional<AgentOutcome> outcome;
    AgentQuery query;
    query.provider = AiProvider::openai;
    query.request = QStringLiteral("hi");
    // The callback writes to a local by reference, so the test has to wait for the outcome before
    // it returns.
    callAgentAI(*service, query, &context, [&](AgentOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    // No HTTP answer at all leaves response empty and fills error. A server that answers with a
    // failure status is a different case: it gives a response with failedRequest set, as the
    // ApiErrorText test shows.
    EXPECT_FALSE(outcome->response);
    EXPECT_TRUE(outcome->error.startsWith(QStringLiteral("127.0.0.1:%1: ").arg(port)))
        << outcome->error.toStdString();
}

TEST(OpenaiAgentReply, ToolCallsAreReadInOrderAndBadArgumentsFail) {
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<QString> error;  // set: no response, this description
        std::optional<QString> text;
        QStringList calls;  // name and input of each call, in order
    };
    // An empty {} in the error or text column is an optional without a value, not an empty string.
    // In the reasoning case only the think block goes: the two line breaks after it stay in the
    // text. Arguments that are not an object fail the answer instead of running the call with an
    // empty input; the empty string is the exception and counts as {}.
    const Case cases[] = {
        {"text only",
         R"({"choices":[{"message":{"content":"du -sh ."}}]})",
         {},
         QStringLiteral("du -sh ."),
         {}},
        {"calls in order, arguments as JSON text",
         R"({"choices":[{"message":{"content":"done","tool_calls":[)"
         R"({"type":"function","function":{"name":"list_files","arguments":"{}"}},)"
         R"({"type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a\"}"}}]}}]})",
         {},
         QStringLiteral("done"),
         {"list_files {}", R"(read_file {"path":"a"})"}},
        {"a local model's reasoning is not part of the answer",
         R"({"choices":[{"message":{"content":"<think>\nls, maybe?\n</think>\n\ndf -h"}}]})",
         {},
         QStringLiteral("\n\ndf -h"),
         {}},
        {"empty arguments are an empty input",
         R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"list_files","arguments":""}}]}}]})",
         {},
         {},
         {"list_files {}"}},
        {"arguments given as an object are taken",
         R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"notify","arguments":{"message":"m"}}}]}}]})",
         {},
         {},
         {R"(notify {"message":"m"})"}},
        {"arguments that are not JSON",
         R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"run_command","arguments":"{\"command\":"}}]}}]})",
         QStringLiteral("the arguments of run_command are not a JSON object"),
         {},
         {}},
        {"arguments that are a JSON list",
         R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"notify","arguments":"[1]"}}]}}]})",
         QStringLiteral("the arguments of notify are not a JSON object"),
         {},
         {}},
        {"a call without a function",
         R"({"choices":[{"message":{"tool_calls":[{"id":"x"}]}}]})",
         QStringLiteral("a tool call of the answer has no function"),
         {},
         {}},
        {"no choices", R"({"choices":[]})", QStringLiteral("the answer has no choices"), {}, {}},
        {"not JSON", "<html>", QStringLiteral("the answer is not JSON"), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentOutcome outcome = parseOpenaiAgentReply(reply(200, c.body));
        if (c.error) {
            EXPECT_FALSE(outcome.response);
            EXPECT_EQ(outcome.error, *c.error);
            continue;
        }
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->text, c.text);
        QStringList calls;
        for (const ToolCall& call : outcome.response->toolCalls)
            calls << call.name + u' ' + QString::fromStdString(call.input.dump());
        EXPECT_EQ(calls, c.calls);
        EXPECT_FALSE(outcome.response->failedRequest);
    }
}

TEST(ApiErrorText, GivesTheServersReasonOnOneRedactedLine) {
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString text;
    };
    const QString longReason(300, u'x');
    // The limit applies to the reason, not to the whole line: of 300 x, 199 stay and the ellipsis
    // makes 200. A run of white space becomes one blank, so \r\n\t before "end" counts once. A
    // secret goes together with its name: api_key and its value become one [REDACTED]. Of an
    // escape sequence the ESC character is dropped, and the rest, [31m, stays as ordinary text.
    const Case cases[] = {
        {"OpenAI's form", 401,
         R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})",
         QStringLiteral("API error: 401 \u2014 Incorrect API key provided")},
        {"Anthropic's form", 529,
         R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         QStringLiteral("API error: 529 \u2014 Overloaded")},
        {"a plain error text", 404, R"({"error":"model 'llama9' not found"})",
         QStringLiteral("API error: 404 \u2014 model 'llama9' not found")},
        {"lines joined, secrets replaced", 400,
         R"({"error":{"message":"bad request\nwith api_key=ABCDEFGH12345678\r\n\tend"}})",
         QStringLiteral("API error: 400 \u2014 bad request with [REDACTED] end")},
        {"cut short", 500, R"({"error":{"message":")" + longReason.toUtf8() + R"("}})",
         QStringLiteral("API error: 500 \u2014 ") + QString(199, u'x') + QChar(0x2026)},
        {"control characters dropped", 400, "{\"error\":{\"message\":\"a\\u001b[31mb\"}}",
         QStringLiteral("API error: 400 \u2014 a[31mb")},
        {"a text body", 502, "upstream down",
         QStringLiteral("API error: 502 \u2014 upstream down")},
        {"an HTML page says nothing", 502, "<html><body>Bad Gateway</body></html>",
         QStringLiteral("API error: 502")},
        {"no reason given", 401, R"({"error":{"type":"authentication_error"}})",
         QStringLiteral("API error: 401")},
        {"no body", 500, "", QStringLiteral("API error: 500")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apiErrorText(reply(c.status, c.body)), c.text);
        // The same response through the parser: a failure status does not end in error but in a
        // response whose text is the line just checked.
        const AgentOutcome outcome = parseOpenaiAgentReply(reply(c.status, c.body));
        ASSERT_TRUE(outcome.response);
        EXPECT_TRUE(outcome.response->failedRequest);
        EXPECT_EQ(outcome.response->text, c.text);
    }
}

TEST(LastCommandBlock, TakesTheRecordsOutputWithoutEchoAndPromptAndRedactsEachPart) {
    QStringList output;
    for (int i = 1; i <= 100; ++i) output << QStringLiteral("line %1").arg(i);
    // The raw record holds more than the output: a greeting, the prompt with the echoed command,
    // then the output, a blank line and the next prompt. What stands before the output and after
    // it has to go.
    const LastCommand last = lastCommandFrom(
        QStringLiteral("./build.sh --token=abcdefgh12345678"), 1,
        QStringLiteral("welcome\r\nuser@host:~/app$ ./build.sh --token=abcdefgh12345678\r\n") +
            output.join(QStringLiteral("\r\n")) +
            QStringLiteral("\r\nPASSWORD=hunter22\r\n\r\nuser@host:~/app$ "));
    EXPECT_EQ(last.commandLine, QStringLiteral("./build.sh --token=abcdefgh12345678"));
    EXPECT_EQ(last.exitStatus, 1);
    EXPECT_TRUE(last.output.startsWith(QStringLiteral("line 1\n")));
    // The password is still here in clear: lastCommandFrom separates the output, and the redaction
    // is done by lastCommandBlock.
    EXPECT_TRUE(last.output.endsWith(QStringLiteral("line 100\nPASSWORD=hunter22")));

    const QString block = lastCommandBlock(last);
    // The last 80 lines: 22 to 100 and the password line.
    EXPECT_EQ(block, QStringLiteral("\n\nLast command:\n$ ./build.sh --token=[REDACTED]\nExit "
                                    "status: 1\nOutput (last lines):\n") +
                         output.mid(100 - kLastCommandOutputLines + 1).join(u'\n') +
                         QStringLiteral("\n[REDACTED]"));

    // A command with no output has no output part.
    EXPECT_EQ(lastCommandBlock(
                  lastCommandFrom(QStringLiteral("true"), 0, QStringLiteral("$ true\r\n$ "))),
              QStringLiteral("\n\nLast command:\n$ true\nExit status: 0"));
}

}  // namespace
}  // namespace pellwyn::agent
