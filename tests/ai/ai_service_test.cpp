// AiService against a fake HTTP server on 127.0.0.1: request text and headers, reply handling,
// latency bookkeeping, time limit and refused endpoints.
#include "core/ai/ai_service.h"

#include "fake_http_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pellwyn::ai {
namespace {

using test::CannedReply;
using test::FakeHttpServer;
using test::waitFor;
using test::writeFile;

const QString kFakeAnthropicKey = QStringLiteral("test-anthropic-key-0001");
const QString kFakeOpenaiKey = QStringLiteral("test-openai-key-0002");

struct SuggestOutcome {
    bool finished = false;
    std::optional<QString> text;
};

// Runs one suggest call to its end (or gives up after timeoutMs).
SuggestOutcome runSuggest(AiService& service, const QString& partial,
                          const QStringList& recent = {}, int timeoutMs = 5000) {
    auto outcome = std::make_shared<SuggestOutcome>();
    service.suggest(partial, recent, [outcome](std::optional<QString> text) {
        outcome->finished = true;
        outcome->text = std::move(text);
    });
    EXPECT_FALSE(outcome->finished) << "suggest must answer from the event loop";
    waitFor([&] { return outcome->finished; }, timeoutMs);
    return *outcome;
}

const char kPromptJson[] =
    R"(Complete this shell command. Reply with ONLY the completed command, nothing else. If you cannot complete it, reply with just the original text.\n\nContext:\nCWD: \n\nPartial command: git sta)";

// ---------------------------------------------------------------------------------------------
// Requests against the fake server

class AiServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        ASSERT_TRUE(server.listen());
    }

    // Both keys in the environment (no env file is read), both providers at the fake server.
    QProcessEnvironment environment(bool anthropicKey = true, bool openaiKey = true) const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), temp.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), temp.filePath(QStringLiteral("config")));
        if (anthropicKey) env.insert(QStringLiteral("ANTHROPIC_API_KEY"), kFakeAnthropicKey);
        if (openaiKey) env.insert(QStringLiteral("OPENAI_API_KEY"), kFakeOpenaiKey);
        env.insert(QStringLiteral("PELLWYN_ANTHROPIC_BASE_URL"), server.baseUrl());
        env.insert(QStringLiteral("PELLWYN_OPENAI_BASE_URL"), server.baseUrl());
        return env;
    }

    QTemporaryDir temp;
    FakeHttpServer server;
};

struct RequestCase {
    const char* name;
    AiProvider provider;
    bool modelOverrides;  // keys and model overrides come from the XDG ai.env file
    const char* path;
    std::string body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    std::vector<QByteArray> absentHeaders;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

const RequestCase kRequestCases[] = {
    {"anthropic_default_model",
     AiProvider::anthropic,
     false,
     "/v1/messages",
     std::string(
         R"({"model":"claude-sonnet-5","max_tokens":150,"thinking":{"type":"disabled"},"messages":[{"role":"user","content":")") +
         kPromptJson + R"("}]})",
     {{"content-type", "application/json"},
      {"x-api-key", "test-anthropic-key-0001"},
      {"anthropic-version", "2023-06-01"}},
     {"authorization"}},
    {"anthropic_model_override",
     AiProvider::anthropic,
     true,
     "/v1/messages",
     std::string(
         R"({"model":"claude-custom-1","max_tokens":150,"thinking":{"type":"disabled"},"messages":[{"role":"user","content":")") +
         kPromptJson + R"("}]})",
     {{"content-type", "application/json"},
      {"x-api-key", "test-anthropic-key-0001"},
      {"anthropic-version", "2023-06-01"}},
     {"authorization"}},
    {"openai_default_model",
     AiProvider::openai,
     false,
     "/v1/chat/completions",
     std::string(
         R"({"model":"gpt-5-mini","max_completion_tokens":800,"reasoning_effort":"minimal","messages":[{"role":"user","content":")") +
         kPromptJson + R"("}]})",
     {{"content-type", "application/json"}, {"authorization", "Bearer test-openai-key-0002"}},
     {"x-api-key", "anthropic-version"}},
    {"openai_model_override",
     AiProvider::openai,
     true,
     "/v1/chat/completions",
     std::string(
         R"({"model":"gpt-local","max_completion_tokens":800,"reasoning_effort":"minimal","messages":[{"role":"user","content":")") +
         kPromptJson + R"("}]})",
     {{"content-type", "application/json"}, {"authorization", "Bearer test-openai-key-0002"}},
     {"x-api-key", "anthropic-version"}},
};

class RequestFormat : public AiServiceTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestFormat, SendsExactBodyAndHeaders) {
    const RequestCase& c = GetParam();
    QProcessEnvironment env = environment(!c.modelOverrides, !c.modelOverrides);
    if (c.modelOverrides) {
        writeFile(temp.filePath(QStringLiteral("config/orvane/ai.env")),
                  "ANTHROPIC_API_KEY=" + kFakeAnthropicKey.toUtf8() +
                      "\nOPENAI_API_KEY=" + kFakeOpenaiKey.toUtf8() +
                      "\nORVANE_ANTHROPIC_MODEL=claude-custom-1\nORVANE_OPENAI_MODEL=gpt-local\n");
    }
    AiService service(env);
    service.setProvider(c.provider);
    server.setDefaultReply(
        c.provider == AiProvider::anthropic
            ? CannedReply::json(200, R"({"content":[{"type":"text","text":"git status"}]})")
            : CannedReply::json(200, R"({"choices":[{"message":{"content":"git status"}}]})"));

    const SuggestOutcome out = runSuggest(service, QStringLiteral("git sta"));
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.text, std::optional<QString>(QStringLiteral("git status")));

    ASSERT_EQ(server.requests().size(), 1);
    const test::RecordedRequest& request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target.toStdString(), c.path);
    EXPECT_EQ(request.body.toStdString(), c.body);
    for (const auto& [name, value] : c.headers)
        EXPECT_EQ(request.headers.value(name).toStdString(), value.toStdString()) << name.data();
    for (const QByteArray& name : c.absentHeaders)
        EXPECT_FALSE(request.headers.contains(name)) << name.data();
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestFormat, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The done-when setup: only a local base URL and a model name; no key anywhere.
TEST_F(AiServiceTest, ALocalServerIsAskedForItsModelWithoutAnyKey) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), temp.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), temp.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("PELLWYN_OPENAI_BASE_URL"), server.baseUrl());
    env.insert(QStringLiteral("PELLWYN_OPENAI_MODEL"), QStringLiteral("local-model"));
    AiService service(env);
    ASSERT_TRUE(service.hasKey());
    ASSERT_EQ(service.provider(), AiProvider::openai);
    server.setDefaultReply(
        CannedReply::json(200, R"({"choices":[{"message":{"content":"git status"}}]})"));
    EXPECT_EQ(runSuggest(service, QStringLiteral("git sta")).text,
              std::optional<QString>(QStringLiteral("git status")));
    ASSERT_EQ(server.requests().size(), 1);
    const test::RecordedRequest& request = server.requests().front();
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_FALSE(request.headers.contains("authorization"));
    EXPECT_EQ(nlohmann::json::parse(request.body.toStdString())["model"], "local-model");
}

TEST_F(AiServiceTest, ContextBlockListsFiveRedactedRecentCommands) {
    AiService service(environment());
    const QStringList recent{QStringLiteral("ls"),
                             QStringLiteral("cd /tmp"),
                             QStringLiteral("export TOKEN=abcdefghijklmnopqrstu"),
                             QStringLiteral("make"),
                             QStringLiteral("git log"),
                             QStringLiteral("sixth")};
    const SuggestOutcome out = runSuggest(service, QStringLiteral("ab"), recent);
    ASSERT_TRUE(out.finished);
    ASSERT_EQ(server.requests().size(), 1);
    const auto body = nlohmann::json::parse(server.requests().front().body.toStdString());
    EXPECT_EQ(body["messages"][0]["content"].get<std::string>(),
              "Complete this shell command. Reply with ONLY the completed command, nothing else. "
              "If you cannot complete it, reply with just the original text.\n\nContext:\n"
              "CWD: \nRecent commands:\n  ls\n  cd /tmp\n  export [REDACTED]\n  make\n  git log"
              "\n\nPartial command: ab");
}

struct ReplyCase {
    const char* name;
    AiProvider provider;
    CannedReply reply;
    std::optional<QString> expected;
    bool measured;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

CannedReply withContentType(CannedReply reply, QByteArray contentType) {
    reply.contentType = std::move(contentType);
    return reply;
}
CannedReply closeConnection() {
    CannedReply r;
    r.kind = CannedReply::Kind::close;
    return r;
}

const ReplyCase kReplyCases[] = {
    {"anthropic_text", AiProvider::anthropic,
     CannedReply::json(200, R"({"id":"m","content":[{"type":"text","text":"git status"}]})"),
     "git status", true},
    {"anthropic_two_text_blocks_joined", AiProvider::anthropic,
     CannedReply::json(
         200,
         R"({"content":[{"type":"text","text":"git "},{"type":"tool_use","id":"t","name":"x","input":{}},{"type":"text","text":"status"}]})"),
     "git status", true},
    {"anthropic_no_text_block", AiProvider::anthropic,
     CannedReply::json(200, R"({"content":[{"type":"thinking","thinking":"hm"}]})"), std::nullopt,
     true},
    {"anthropic_empty_content", AiProvider::anthropic, CannedReply::json(200, R"({"content":[]})"),
     std::nullopt, true},
    {"anthropic_content_missing", AiProvider::anthropic, CannedReply::json(200, R"({"id":"m"})"),
     std::nullopt, true},
    {"anthropic_surrounding_white_space", AiProvider::anthropic,
     CannedReply::json(200, R"({"content":[{"type":"text","text":" git status --short\n"}]})"),
     "git status --short", true},
    {"anthropic_white_space_only", AiProvider::anthropic,
     CannedReply::json(200, R"({"content":[{"type":"text","text":" \n"}]})"), std::nullopt, true},
    {"anthropic_401", AiProvider::anthropic,
     CannedReply::json(401, R"({"type":"error","error":{"type":"authentication_error"}})"),
     std::nullopt, true},
    {"anthropic_500", AiProvider::anthropic, CannedReply::json(500, "oops"), std::nullopt, true},
    {"anthropic_malformed_body", AiProvider::anthropic, CannedReply::json(200, "{\"content\":[{"),
     std::nullopt, false},
    {"anthropic_content_not_an_array", AiProvider::anthropic,
     CannedReply::json(200, R"({"content":"git status"})"), std::nullopt, false},
    {"anthropic_text_block_without_text", AiProvider::anthropic,
     CannedReply::json(200, R"({"content":[{"type":"text"}]})"), std::nullopt, false},
    {"anthropic_network_failure", AiProvider::anthropic, closeConnection(), std::nullopt, false},

    {"openai_content", AiProvider::openai,
     CannedReply::json(
         200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"git status"}}]})"),
     "git status", true},
    {"openai_reasoning_left_out", AiProvider::openai,
     CannedReply::json(
         200, R"({"choices":[{"message":{"content":"<think>\nstatus?\n</think>\ngit status"}}]})"),
     "git status", true},
    {"openai_cut_off_while_reasoning", AiProvider::openai,
     CannedReply::json(200, R"({"choices":[{"message":{"content":"<think>\nstatus"}}]})"),
     std::nullopt, true},
    {"openai_surrounding_white_space", AiProvider::openai,
     CannedReply::json(200, R"({"choices":[{"message":{"content":"\t git push\n"}}]})"), "git push",
     true},
    {"openai_choices_empty", AiProvider::openai, CannedReply::json(200, R"({"choices":[]})"),
     std::nullopt, true},
    {"openai_choices_missing", AiProvider::openai, CannedReply::json(200, R"({"object":"x"})"),
     std::nullopt, true},
    {"openai_content_null", AiProvider::openai,
     CannedReply::json(200, R"({"choices":[{"message":{"content":null,"refusal":"no"}}]})"),
     std::nullopt, true},
    {"openai_first_choice_without_message", AiProvider::openai,
     CannedReply::json(200, R"({"choices":[{"text":"git status"}]})"), std::nullopt, false},
    {"openai_401", AiProvider::openai, CannedReply::json(401, R"({"error":{}})"), std::nullopt,
     true},
    {"openai_500", AiProvider::openai, CannedReply::json(500, ""), std::nullopt, true},
    {"openai_malformed_body", AiProvider::openai, CannedReply::json(200, "<html>"), std::nullopt,
     false},
    {"openai_invalid_utf8_without_charset", AiProvider::openai,
     CannedReply::json(200, "{\"choices\":[{\"message\":{\"content\":\"caf\xE9\"}}]}"),
     std::nullopt, false},
    {"openai_latin1_charset_is_decoded", AiProvider::openai,
     withContentType(
         CannedReply::json(200, "{\"choices\":[{\"message\":{\"content\":\"echo caf\xE9\"}}]}"),
         "application/json; charset=ISO-8859-1"),
     QStringLiteral("echo caf\u00E9"), true},
    {"openai_network_failure", AiProvider::openai, closeConnection(), std::nullopt, false},
};

class ReplyHandling : public AiServiceTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyHandling, YieldsAndMeasures) {
    const ReplyCase& c = GetParam();
    AiService service(environment());
    service.setProvider(c.provider);
    server.enqueue(c.reply);
    server.setDefaultReply(closeConnection());
    int announced = 0;  // whoever shows the averages hears of every new sample
    QObject::connect(&service, &AiService::latenciesChanged, [&] { ++announced; });

    const SuggestOutcome out = runSuggest(service, QStringLiteral("git st"));
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.text, c.expected);
    EXPECT_EQ(announced, c.measured ? 1 : 0);
    if (c.reply.kind == CannedReply::Kind::close) {
        // Qt's HTTP layer retries once when a connection drops before any answer.
        EXPECT_GE(server.requests().size(), 1);
    } else {
        EXPECT_EQ(server.requests().size(), 1);
    }
    EXPECT_EQ(service.latencies().at(c.provider).size(), c.measured ? 1u : 0u);
    const AiProvider other =
        c.provider == AiProvider::anthropic ? AiProvider::openai : AiProvider::anthropic;
    EXPECT_TRUE(service.latencies().at(other).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyHandling, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AiServiceTest, RedirectIsNotFollowed) {
    AiService service(environment());
    CannedReply redirect = CannedReply::json(307, "");
    redirect.extraHeaders = "Location: " + server.baseUrl().toUtf8() + "/elsewhere\r\n";
    server.enqueue(redirect);
    const SuggestOutcome out = runSuggest(service, QStringLiteral("git st"));
    ASSERT_TRUE(out.finished);
    EXPECT_FALSE(out.text.has_value());
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(service.latencies().at(AiProvider::anthropic).size(), 1u);  // an answer, not 200
}

TEST_F(AiServiceTest, OversizedReplyIsAFailure) {
    AiService service(environment());
    QByteArray huge = R"({"content":[{"type":"text","text":")";
    huge += QByteArray(kMaxReplySize + 1024, 'a');
    huge += R"("}]})";
    server.enqueue(CannedReply::json(200, huge));
    const SuggestOutcome out = runSuggest(service, QStringLiteral("git st"));
    ASSERT_TRUE(out.finished);
    EXPECT_FALSE(out.text.has_value());
    EXPECT_TRUE(service.latencies().at(AiProvider::anthropic).empty());
}

TEST_F(AiServiceTest, RefusedPartialCommandsSendNothing) {
    AiService service(environment());
    const QString refused[] = {
        QStringLiteral(""),
        QStringLiteral("x"),
        QStringLiteral("   g  \n"),
        QStringLiteral("\U0001F600"),  // one character, two UTF-16 units
        QStringLiteral("mysql -u root password=hunter22"),
        QStringLiteral("export SECRET=abcd"),
        QStringLiteral("curl -H 'x: 1' AKIAIOSFODNN7EXAMPLE"),
        QStringLiteral("PASSWORD=abc ./run"),
    };
    for (const QString& partial : refused) {
        const std::string shown = partial.toStdString();
        const SuggestOutcome out = runSuggest(service, partial);
        EXPECT_TRUE(out.finished) << shown;
        EXPECT_FALSE(out.text.has_value()) << shown;
    }
    EXPECT_TRUE(service.latencies().at(AiProvider::anthropic).empty());
    // A request sent now arrives after any of those would have: the server sees only this one.
    ASSERT_TRUE(runSuggest(service, QStringLiteral("marker")).finished);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests().front().body.contains("Partial command: marker"));
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(AiServiceTest, TwoCharactersAreSent) {
    AiService service(environment());
    const SuggestOutcome out = runSuggest(service, QStringLiteral(" ls "));
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.text, std::optional<QString>(QStringLiteral("ok")));
    ASSERT_EQ(server.requests().size(), 1);
    // The partial command goes out as given, not trimmed.
    EXPECT_TRUE(server.requests().front().body.contains("Partial command:  ls \"}]}"));
}

TEST_F(AiServiceTest, MissingKeyOfSelectedProviderSendsNothingButMeasures) {
    AiService service(environment(/*anthropicKey=*/false, /*openaiKey=*/true));
    ASSERT_TRUE(service.hasKey());
    ASSERT_EQ(service.provider(), AiProvider::anthropic);

    // The duration runs from the call to the answer, on the service's clock.
    qint64 now = 1000;
    service.setClock([&] { return now; });
    SuggestOutcome out;
    service.suggest(QStringLiteral("git st"), {}, [&](std::optional<QString> text) {
        out.finished = true;
        out.text = std::move(text);
    });
    now += 42;
    ASSERT_TRUE(waitFor([&] { return out.finished; }));
    EXPECT_FALSE(out.text.has_value());
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(service.latencies().at(AiProvider::anthropic), std::vector<int>{42});

    server.setDefaultReply(
        CannedReply::json(200, R"({"choices":[{"message":{"content":"git status"}}]})"));
    service.setProvider(AiProvider::openai);
    EXPECT_EQ(runSuggest(service, QStringLiteral("git st")).text,
              std::optional<QString>(QStringLiteral("git status")));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(service.latencies().at(AiProvider::openai).size(), 1u);
}

TEST_F(AiServiceTest, EveryRequestUsesItsOwnConnection) {
    AiService service(environment());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(runSuggest(service, QStringLiteral("git st")).finished);
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.connectionCount(), 3);
}

TEST_F(AiServiceTest, ConcurrentRequestsAllFinish) {
    AiService service(environment());
    // The first answer is held back until the second request has been answered.
    CannedReply slow = CannedReply::json(200, R"({"content":[{"type":"text","text":"slow"}]})");
    slow.kind = CannedReply::Kind::hold;
    server.enqueue(slow);
    server.enqueue(CannedReply::json(200, R"({"content":[{"type":"text","text":"fast"}]})"));
    std::vector<QString> answers;
    service.suggest(QStringLiteral("first"), {},
                    [&](std::optional<QString> t) { answers.push_back(t.value_or("-")); });
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));
    service.suggest(QStringLiteral("second"), {},
                    [&](std::optional<QString> t) { answers.push_back(t.value_or("-")); });
    ASSERT_TRUE(waitFor([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers, std::vector<QString>{QStringLiteral("fast")});
    EXPECT_EQ(server.releaseHeld(), 1);
    ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<QString>{QStringLiteral("fast"), QStringLiteral("slow")}));
    EXPECT_EQ(service.latencies().at(AiProvider::anthropic).size(), 2u);
}

TEST_F(AiServiceTest, FiftyFirstSampleDropsTheOldest) {
    AiService service(environment());
    // Every request takes a different time on the service's clock: request i takes i ms.
    qint64 now = 0;
    service.setClock([&] { return now; });
    auto measured = [&](int ms) {
        bool finished = false;
        service.suggest(QStringLiteral("git st"), {},
                        [&](std::optional<QString>) { finished = true; });
        now += ms;
        return waitFor([&] { return finished; });
    };
    std::vector<int> expected;
    for (int i = 1; i <= 50; ++i) {
        ASSERT_TRUE(measured(i));
        expected.push_back(i);
    }
    EXPECT_EQ(service.latencies().at(AiProvider::anthropic), expected);

    ASSERT_TRUE(measured(51));
    expected.erase(expected.begin());
    expected.push_back(51);
    EXPECT_EQ(service.latencies().at(AiProvider::anthropic), expected);
    EXPECT_TRUE(service.latencies().at(AiProvider::openai).empty());
    // The mean of 2..51.
    EXPECT_DOUBLE_EQ(service.avgLatencies().at(AiProvider::anthropic), 26.5);
    EXPECT_EQ(service.avgLatencies().at(AiProvider::openai), 0.0);
}

TEST_F(AiServiceTest, ProviderSwitchMidRequestCreditsTheProviderAsked) {
    AiService service(environment());
    CannedReply slow =
        CannedReply::json(200, R"({"content":[{"type":"text","text":"git status"}]})");
    slow.delayMs = 100;
    server.enqueue(slow);
    SuggestOutcome out;
    service.suggest(QStringLiteral("git st"), {}, [&](std::optional<QString> t) {
        out.finished = true;
        out.text = t;
    });
    service.setProvider(AiProvider::openai);
    ASSERT_TRUE(waitFor([&] { return out.finished; }));
    EXPECT_EQ(out.text, std::optional<QString>(QStringLiteral("git status")));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().target, "/v1/messages");
    EXPECT_EQ(service.latencies().at(AiProvider::anthropic).size(), 1u);
    EXPECT_TRUE(service.latencies().at(AiProvider::openai).empty());
}

TEST_F(AiServiceTest, TimeLimitCountsAsNetworkFailure) {
    AiService service(environment());
    EXPECT_EQ(service.requestTimeout(), std::chrono::milliseconds(60'000));
    service.setRequestTimeout(std::chrono::milliseconds(300));
    CannedReply hang;
    hang.kind = CannedReply::Kind::hang;
    server.enqueue(hang);

    QElapsedTimer clock;
    clock.start();
    const SuggestOutcome out = runSuggest(service, QStringLiteral("git st"));
    ASSERT_TRUE(out.finished);
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_FALSE(out.text.has_value());
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(service.latencies().at(AiProvider::anthropic).empty());
}

TEST_F(AiServiceTest, ConnectionRefusedIsNotMeasured) {
    quint16 freePort = 0;
    {
        QTcpServer probe;  // take a free port, then stop listening on it
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        freePort = probe.serverPort();
    }
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("PELLWYN_ANTHROPIC_BASE_URL"),
               QStringLiteral("http://127.0.0.1:%1").arg(freePort));
    AiService service(env);
    const SuggestOutcome out = runSuggest(service, QStringLiteral("git st"));
    ASSERT_TRUE(out.finished);
    EXPECT_FALSE(out.text.has_value());
    EXPECT_TRUE(service.latencies().at(AiProvider::anthropic).empty());
}

TEST_F(AiServiceTest, PlainHttpToAnotherHostIsRefusedWithoutSendingTheKey) {
    // Route every outgoing connection through the fake server as an HTTP proxy: a request that
    // left for example.com would show up there.
    const QNetworkProxy previous = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));

    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("PELLWYN_OPENAI_BASE_URL"), QStringLiteral("http://example.com"));
    AiService service(env);
    EXPECT_FALSE(service.baseUrl(AiProvider::openai).has_value());
    EXPECT_TRUE(service.openaiKey().has_value());  // still configured
    service.setProvider(AiProvider::openai);

    const SuggestOutcome out = runSuggest(service, QStringLiteral("git st"));
    ASSERT_TRUE(out.finished);
    EXPECT_FALSE(out.text.has_value());
    EXPECT_TRUE(service.latencies().at(AiProvider::openai).empty());

    std::optional<HttpResponse> raw;
    service.postOpenai(kFakeOpenaiKey, "{}", [&](const HttpResponse& r) { raw = r; });
    ASSERT_TRUE(waitFor([&] { return raw.has_value(); }));
    EXPECT_TRUE(raw->failed());
    EXPECT_FALSE(raw->error->contains(kFakeOpenaiKey));
    // The agent's error line says why, in the status bar's words.
    EXPECT_EQ(
        *raw->error,
        QStringLiteral("OpenAI base URL refused: plain http is allowed only on this machine"));

    // A request to the loopback server sent now reaches it (through the proxy or not) after any
    // of the refused ones would have: it is the only one the server sees.
    AiService marker(environment());
    std::optional<HttpResponse> markerReply;
    marker.postOpenai(QStringLiteral("marker-key"), R"({"marker":1})",
                      [&](const HttpResponse& r) { markerReply = r; });
    ASSERT_TRUE(waitFor([&] { return markerReply.has_value(); }));
    QNetworkProxy::setApplicationProxy(previous);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().body, QByteArray(R"({"marker":1})"));
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(AiServiceTest, RawAnthropicPostReportsStatusAndBody) {
    AiService service(environment());
    server.enqueue(CannedReply::json(401, R"({"error":"bad key"})"));
    std::optional<HttpResponse> response;
    service.postAnthropic(QStringLiteral("agent-key"), R"({"model":"m"})",
                          [&](const HttpResponse& r) { response = r; });
    EXPECT_FALSE(response.has_value());
    ASSERT_TRUE(waitFor([&] { return response.has_value(); }));
    EXPECT_FALSE(response->failed());
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(response->body, QByteArray(R"({"error":"bad key"})"));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().body, QByteArray(R"({"model":"m"})"));
    EXPECT_EQ(server.requests().front().headers.value("x-api-key"), QByteArray("agent-key"));
}

TEST_F(AiServiceTest, DestroyingTheServiceDropsOutstandingCallbacks) {
    auto service = std::make_unique<AiService>(environment());
    CannedReply late = CannedReply::json(200, R"({"content":[{"type":"text","text":"late"}]})");
    late.kind = CannedReply::Kind::hold;
    server.enqueue(late);
    bool called = false;
    service->suggest(QStringLiteral("git st"), {}, [&](std::optional<QString>) { called = true; });
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));
    service.reset();
    server.releaseHeld();
    // The answer went out before this second request was made: by the time the second one is
    // answered, the first would have been delivered.
    AiService second(environment());
    ASSERT_TRUE(runSuggest(second, QStringLiteral("git st")).finished);
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace pellwyn::ai
