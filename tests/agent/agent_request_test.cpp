// The agent's request and answer: the exact body and headers sent (a hand-written golden text),
// redaction of the directory and the request, the answer read into text and tool calls, and the
// failures that become the error line.
#include "core/agent/agent_request.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "agent_test_support.h"
#include "ai/fake_http_server.h"

namespace pellwyn::agent {
namespace {

using ai::AiService;
using ai::HttpResponse;

using agenttest::kFakeKey;
using agenttest::serviceFor;
using agenttest::waitFor;
using test::CannedReply;
using test::FakeHttpServer;

// The expected body, with both placeholders filled in as raw bytes. Nothing is escaped here, so
// callers pass text already in its JSON form. If the file cannot be opened, the test is marked
// failed but goes on with an empty text.
QByteArray golden(const QByteArray& cwd, const QByteArray& request) {
    QFile file(QStringLiteral(PELLWYN_TEST_DATA_DIR "/agent_request.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    text.replace("@CWD@", cwd);
    text.replace("@REQUEST@", request);
    return text;
}

// What the callback of one request leaves behind for the test; `finished` stays false until the
// callback has run.
struct Call {
    bool finished = false;
    AgentOutcome outcome;
};

// Starts a request and returns at once. The callback holds its own reference to the Call, so an
// answer that comes after the test has dropped its pointer still writes to live memory.
std::shared_ptr<Call> send(AiService& service, const QString& cwd, const QString& request,
                           QObject* context) {
    auto call = std::make_shared<Call>();
    callAgentAI(service, kFakeKey, cwd, request, context, [call](AgentOutcome outcome) {
        call->finished = true;
        call->outcome = std::move(outcome);
    });
    return call;
}

// Each secret is replaced together with its name: `TOKEN=abcdefgh12345678` becomes `[REDACTED]`.
// The two values differ only in case, so the checks at the end tell which of the two texts leaked.
TEST(AgentRequest, SendsTheGoldenBodyAndHeadersWithDirectoryAndRequestRedacted) {
    QTemporaryDir home;
    FakeHttpServer server;
    ASSERT_TRUE(home.isValid() && server.listen());
    auto service = serviceFor(home.path(), server.baseUrl());
    QObject context;

    auto call = send(*service, QStringLiteral("/srv/app TOKEN=abcdefgh12345678"),
                     QStringLiteral("deploy it with api_key=ABCDEFGH12345678"), &context);
    ASSERT_TRUE(waitFor([&] { return call->finished; }));

    // Must stop the test on failure, since front() on an empty list is undefined.
    ASSERT_EQ(server.requests().size(), 1);
    const test::RecordedRequest& sent = server.requests().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/messages");
    EXPECT_EQ(sent.headers.value("content-type"), "application/json");
    EXPECT_EQ(sent.headers.value("x-api-key"), kFakeKey.toUtf8());
    EXPECT_EQ(sent.headers.value("anthropic-version"), "2023-06-01");
    // A comparison byte for byte, so key order and spacing in the golden file count too.
    EXPECT_EQ(sent.body, golden("/srv/app [REDACTED]", "deploy it with [REDACTED]"));
    // Independent of the golden file: these fail even if that file itself came to contain a
    // secret.
    EXPECT_FALSE(sent.body.contains("abcdefgh12345678"));
    EXPECT_FALSE(sent.body.contains("ABCDEFGH12345678"));
}

TEST(AgentRequest, UnicodeAndQuotesInTheRequestAreSentAsJsonText) {
    QTemporaryDir home;
    FakeHttpServer server;
    ASSERT_TRUE(home.isValid() && server.listen());
    auto service = serviceFor(home.path(), server.baseUrl());
    QObject context;
    auto call = send(*service, QStringLiteral("/home/ü"),
                     QStringLiteral("zeige \"Größe\" ✨\nbitte"), &context);
    ASSERT_TRUE(waitFor([&] { return call->finished; }));
    ASSERT_EQ(server.requests().size(), 1);
    // In the raw string the backslashes are literal, so the quotes and the line break are expected
    // as the JSON escapes \" and \n, while ü, ß and ✨ are expected as plain UTF-8.
    EXPECT_EQ(server.requests().front().body, golden("/home/ü", R"(zeige \"Größe\" ✨\nbitte)"));
}

TEST(AgentReply, IsReadIntoTextAndToolCallsOrFailsWithADescription) {
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        std::optional<QString> error;  // set: no response, this description
        std::optional<QString> text;
        QStringList calls;  // name and input text of each call, in order
        bool failedRequest = false;
    };
    const Case cases[] = {
        {"text only",
         200,
         R"({"content":[{"type":"text","text":"du -sh ."}]})",
         {},
         QStringLiteral("du -sh ."),
         {}},
        {"a later text replaces an earlier one",
         200,
         R"({"content":[{"type":"text","text":"one"},{"type":"text","text":"two"}]})",
         {},
         QStringLiteral("two"),
         {}},
        {"tool calls in order, other blocks skipped",
         200,
         R"({"content":[{"type":"thinking","thinking":"x"},)"
         R"({"type":"tool_use","id":"a","name":"notify","input":{"message":"hi"}},)"
         R"({"type":"text","text":"done"},)"
         R"({"type":"tool_use","id":"b","name":"run_command","input":{"command":"ls"}}]})",
         {},
         QStringLiteral("done"),
         {R"(notify {"message":"hi"})", R"(run_command {"command":"ls"})"}},
        {"no text block: no text",
         200,
         R"({"content":[{"type":"tool_use","name":"list_files","input":{}}]})",
         {},
         {},
         {"list_files {}"}},
        {"a tool call without input has an empty one",
         200,
         R"({"content":[{"type":"tool_use","name":"list_files"}]})",
         {},
         {},
         {"list_files {}"}},
        {"empty content", 200, R"({"content":[]})", {}, {}, {}},
        {"status 401",
         401,
         R"({"error":{"type":"authentication_error"}})",
         {},
         QStringLiteral("API error: 401"),
         {},
         true},
        {"status 500 with a body that is not JSON",
         500,
         "oops",
         {},
         QStringLiteral("API error: 500 \u2014 oops"),
         {},
         true},
        {"a body that is not JSON",
         200,
         "<html>gateway</html>",
         QStringLiteral("the answer is not JSON"),
         {},
         {}},
        {"content that is not a list",
         200,
         R"({"content":"text"})",
         QStringLiteral("the answer has no content list"),
         {},
         {}},
        {"no content",
         200,
         R"({"id":"msg"})",
         QStringLiteral("the answer has no content list"),
         {},
         {}},
        {"tool input that is not an object",
         200,
         R"({"content":[{"type":"tool_use","name":"notify","input":"hi"}]})",
         QStringLiteral("the input of notify is not an object"),
         {},
         {}},
    };
    for (const Case& c : cases) {
        HttpResponse reply;
        reply.status = c.status;
        reply.body = c.body;
        reply.contentType = "application/json";
        const AgentOutcome outcome = parseAgentReply(reply);
        if (c.error) {
            EXPECT_FALSE(outcome.response) << c.name;
            EXPECT_EQ(outcome.error, *c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(outcome.response) << c.name << ": " << outcome.error.toStdString();
        EXPECT_EQ(outcome.response->text, c.text) << c.name;
        EXPECT_EQ(outcome.response->failedRequest, c.failedRequest) << c.name;
        QStringList calls;
        for (const ToolCall& call : outcome.response->toolCalls)
            calls << call.name + QLatin1Char(' ') + QString::fromStdString(call.input.dump());
        EXPECT_EQ(calls, c.calls) << c.name;
    }

    HttpResponse dropped;
    dropped.error = QStringLiteral("connection refused");
    const AgentOutcome outcome = parseAgentReply(dropped);
    EXPECT_FALSE(outcome.response);
    EXPECT_EQ(outcome.error, QStringLiteral("connection refused"));
}

TEST(AgentRequest, TheServiceTimeLimitEndsAHangingRequestWithAnError) {
    QTemporaryDir home;
    FakeHttpServer server;
    ASSERT_TRUE(home.isValid() && server.listen());
    CannedReply hang;
    hang.kind = CannedReply::Kind::hang;
    server.setDefaultReply(hang);
    auto service = serviceFor(home.path(), server.baseUrl());
    service->setRequestTimeout(std::chrono::milliseconds(300));
    QObject context;
    auto call = send(*service, QStringLiteral("/tmp"), QStringLiteral("wait"), &context);
    ASSERT_TRUE(waitFor([&] { return call->finished; }));
    EXPECT_FALSE(call->outcome.response);
    // The line names the server that did not answer.
    EXPECT_EQ(call->outcome.error,
              QUrl(server.baseUrl()).authority() + QStringLiteral(" did not answer within 0.3 s"));
}

TEST(AgentRequest, AGoneContextHearsNothing) {
    QTemporaryDir home;
    FakeHttpServer server;
    ASSERT_TRUE(home.isValid() && server.listen());
    auto service = serviceFor(home.path(), server.baseUrl());
    auto context = std::make_unique<QObject>();
    auto call = send(*service, QStringLiteral("/tmp"), QStringLiteral("hello"), context.get());
    // Its request is abandoned with it (it may or may not have reached the server by then).
    context.reset();
    QObject later;
    auto second = send(*service, QStringLiteral("/tmp"), QStringLiteral("again"), &later);
    ASSERT_TRUE(waitFor([&] { return second->finished; }));
    EXPECT_FALSE(call->finished);
    EXPECT_TRUE(server.requests().last().body.contains("again"));
}

}  // namespace
}  // namespace pellwyn::agent
