// AiService against a fake HTTP server on 127.0.0.1: key loading, request text and headers,
// reply handling, latency bookkeeping, time limit and refused endpoints.
#include "ai/ai_service.h"

#include "fake_http_server.h"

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

namespace pellwyn {
namespace {

using test::CannedReply;
using test::FakeHttpServer;

const QString kFakeAnthropicKey = QStringLiteral("test-anthropic-key-0001");
const QString kFakeOpenaiKey = QStringLiteral("test-openai-key-0002");

template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return pred();
}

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

void writeFile(const QString& path, const QByteArray& content) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

const char kPromptJson[] =
    R"(Complete this shell command. Reply with ONLY the completed command, nothing else. If you cannot complete it, reply with just the original text.\n\nContext:\nCWD: \n\nPartial command: git sta)";

// ---------------------------------------------------------------------------------------------
// Key loading

struct LoadCase {
    const char* name;
    std::map<QString, QString> environment;  // besides HOME (and XDG_CONFIG_HOME, see below)
    const char* xdgConfigHome;               // nullptr: unset; "": empty; else relative to temp
    bool homeSet;
    QByteArray configAiEnv;  // <config home>/orvane/ai.env ("" = no file)
    QByteArray pellwynEnv;   // $HOME/.pellwyn/.env
    QByteArray homeEnv;      // $HOME/.env
    std::optional<QString> anthropicKey, openaiKey, anthropicModel, openaiModel;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

const LoadCase kLoadCases[] = {
    {"environment_only",
     {{"ANTHROPIC_API_KEY", "env-a"}, {"OPENAI_API_KEY", "env-o"}},
     "xdg",
     true,
     "",
     "",
     "",
     "env-a",
     "env-o",
     std::nullopt,
     std::nullopt},
    {"both_env_keys_means_no_file_is_read",
     {{"ANTHROPIC_API_KEY", "env-a"}, {"OPENAI_API_KEY", "env-o"}},
     "xdg",
     true,
     "ORVANE_ANTHROPIC_MODEL=m-a\nORVANE_OPENAI_MODEL=m-o\nANTHROPIC_API_KEY=file-a",
     "ORVANE_OPENAI_MODEL=m2",
     "",
     "env-a",
     "env-o",
     std::nullopt,
     std::nullopt},
    {"empty_environment_key_counts_as_present",
     {{"ANTHROPIC_API_KEY", ""}, {"OPENAI_API_KEY", "env-o"}},
     "xdg",
     true,
     "ANTHROPIC_API_KEY=file-a\nORVANE_OPENAI_MODEL=m-o",
     "",
     "",
     "",
     "env-o",
     std::nullopt,
     std::nullopt},
    {"environment_wins_over_files_and_files_fill_the_rest",
     {{"ANTHROPIC_API_KEY", "env-a"}},
     "xdg",
     true,
     "ANTHROPIC_API_KEY=file-a\nOPENAI_API_KEY=file-o\nORVANE_ANTHROPIC_MODEL=m-a",
     "",
     "",
     "env-a",
     "file-o",
     "m-a",
     std::nullopt},
    {"config_file_wins_over_home_files",
     {},
     "xdg",
     true,
     "ANTHROPIC_API_KEY=cfg-a",
     "ANTHROPIC_API_KEY=pw-a\nOPENAI_API_KEY=pw-o\nORVANE_OPENAI_MODEL=pw-m",
     "OPENAI_API_KEY=home-o\nORVANE_ANTHROPIC_MODEL=home-m",
     "cfg-a",
     "pw-o",
     std::nullopt,
     "pw-m"},
    {"files_stop_once_both_keys_are_found",
     {},
     "xdg",
     true,
     "ANTHROPIC_API_KEY=cfg-a\nOPENAI_API_KEY=cfg-o",
     "ORVANE_OPENAI_MODEL=never",
     "",
     "cfg-a",
     "cfg-o",
     std::nullopt,
     std::nullopt},
    {"home_env_is_the_last_resort",
     {},
     "xdg",
     true,
     "",
     "",
     "OPENAI_API_KEY=home-o",
     std::nullopt,
     "home-o",
     std::nullopt,
     std::nullopt},
    {"no_key_anywhere_still_takes_model_overrides",
     {},
     "xdg",
     true,
     "ORVANE_ANTHROPIC_MODEL=m-a",
     "",
     "ORVANE_OPENAI_MODEL=m-o",
     std::nullopt,
     std::nullopt,
     "m-a",
     "m-o"},
    {"model_override_never_from_environment",
     {{"ORVANE_OPENAI_MODEL", "env-m"}, {"OPENAI_API_KEY", "env-o"}},
     "xdg",
     true,
     "",
     "",
     "",
     std::nullopt,
     "env-o",
     std::nullopt,
     std::nullopt},
    {"empty_xdg_falls_back_to_home_config",
     {},
     "",
     true,
     "OPENAI_API_KEY=dot-config-o",
     "",
     "",
     std::nullopt,
     "dot-config-o",
     std::nullopt,
     std::nullopt},
    {"unset_xdg_falls_back_to_home_config",
     {},
     nullptr,
     true,
     "OPENAI_API_KEY=dot-config-o",
     "",
     "",
     std::nullopt,
     "dot-config-o",
     std::nullopt,
     std::nullopt},
    {"invalid_utf8_file_is_skipped",
     {},
     "xdg",
     true,
     "ANTHROPIC_API_KEY=bad\xFF",
     "",
     "ANTHROPIC_API_KEY=home-a",
     "home-a",
     std::nullopt,
     std::nullopt,
     std::nullopt},
    {"references_in_files_use_the_environment",
     {{"MY_KEY_SOURCE", "from-env"}},
     "xdg",
     true,
     "ANTHROPIC_API_KEY=\"$MY_KEY_SOURCE\"\nOPENAI_API_KEY=${ANTHROPIC_API_KEY}-o",
     "",
     "",
     "from-env",
     "from-env-o",
     std::nullopt,
     std::nullopt},
    {"without_home_only_the_xdg_file_is_read",
     {},
     "xdg",
     false,
     "OPENAI_API_KEY=cfg-o",
     "ANTHROPIC_API_KEY=pw-a",
     "ANTHROPIC_API_KEY=home-a",
     std::nullopt,
     "cfg-o",
     std::nullopt,
     std::nullopt},
};

class KeyLoading : public ::testing::TestWithParam<LoadCase> {};

TEST_P(KeyLoading, FollowsSourceOrder) {
    const LoadCase& c = GetParam();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString home = temp.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));

    QProcessEnvironment env;
    if (c.homeSet) env.insert(QStringLiteral("HOME"), home);
    QString configHome = home + QStringLiteral("/.config");
    if (c.xdgConfigHome && *c.xdgConfigHome) {
        configHome = temp.filePath(QString::fromUtf8(c.xdgConfigHome));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    } else if (c.xdgConfigHome) {
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString());
    }
    for (const auto& [name, value] : c.environment) env.insert(name, value);

    // The home .config file exists in every case; it must only be read when it is the
    // configuration home.
    writeFile(home + QStringLiteral("/.config/orvane/ai.env"),
              configHome == home + QStringLiteral("/.config") ? c.configAiEnv
                                                              : "ANTHROPIC_API_KEY=wrong-place");
    if (!c.configAiEnv.isEmpty())
        writeFile(configHome + QStringLiteral("/orvane/ai.env"), c.configAiEnv);
    if (!c.pellwynEnv.isEmpty()) writeFile(home + QStringLiteral("/.pellwyn/.env"), c.pellwynEnv);
    if (!c.homeEnv.isEmpty()) writeFile(home + QStringLiteral("/.env"), c.homeEnv);

    const AiService service(env);
    EXPECT_EQ(service.anthropicKey(), c.anthropicKey);
    EXPECT_EQ(service.openaiKey(), c.openaiKey);
    EXPECT_EQ(service.anthropicModel(), c.anthropicModel);
    EXPECT_EQ(service.openaiModel(), c.openaiModel);
    EXPECT_EQ(service.hasKey(), c.anthropicKey.has_value() || c.openaiKey.has_value());
    EXPECT_EQ(service.provider(), AiProvider::anthropic);
    ASSERT_EQ(service.latencies().size(), 2u);
    EXPECT_TRUE(service.latencies().at(AiProvider::anthropic).empty());
    EXPECT_TRUE(service.latencies().at(AiProvider::openai).empty());
    EXPECT_EQ(service.avgLatencies().at(AiProvider::anthropic), 0.0);
    EXPECT_EQ(service.avgLatencies().at(AiProvider::openai), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyLoading, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyLoading, EnvFileThatIsADirectoryIsSkipped) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(QDir().mkpath(temp.filePath(QStringLiteral("cfg/orvane/ai.env"))));
    writeFile(temp.filePath(QStringLiteral(".env")), "OPENAI_API_KEY=home-o");
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), temp.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), temp.filePath(QStringLiteral("cfg")));
    const AiService service(env);
    EXPECT_EQ(service.openaiKey(), std::optional<QString>(QStringLiteral("home-o")));
}

// ---------------------------------------------------------------------------------------------
// Base URLs

struct UrlCase {
    const char* input;
    const char* accepted;  // nullptr: refused
};

TEST(BaseUrl, HttpsAnywhereAndPlainHttpOnlyOnLoopback) {
    const UrlCase cases[] = {
        {"https://api.example.com", "https://api.example.com"},
        {"https://api.example.com/", "https://api.example.com"},
        {"https://gw.example.com/openai//", "https://gw.example.com/openai"},
        {"HTTPS://API.EXAMPLE.COM:8443", "https://api.example.com:8443"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.45.6.7", "http://127.45.6.7"},
        {"http://[::1]:11434/", "http://[::1]:11434"},
        {"http://localhost:11434", "http://localhost:11434"},
        {"http://LocalHost", "http://localhost"},
        {"  http://127.0.0.1:9  ", "http://127.0.0.1:9"},
        {"http://example.com", nullptr},
        {"http://10.0.0.1:8080", nullptr},
        {"http://128.0.0.1", nullptr},
        {"http://[::2]", nullptr},
        {"http://localhost.example.com", nullptr},
        {"http://127.0.0.1.example.com", nullptr},
        {"ftp://127.0.0.1", nullptr},
        {"127.0.0.1:8080", nullptr},
        {"https://", nullptr},
        {"https://user:pw@api.example.com", nullptr},
        {"https://api.example.com/?x=1", nullptr},
        {"https://api.example.com/#f", nullptr},
        {"not a url", nullptr},
    };
    for (const UrlCase& c : cases) {
        const std::optional<QUrl> url = acceptBaseUrl(QString::fromUtf8(c.input));
        if (!c.accepted) {
            EXPECT_FALSE(url.has_value()) << c.input;
            continue;
        }
        ASSERT_TRUE(url.has_value()) << c.input;
        EXPECT_EQ(url->toString().toStdString(), c.accepted) << c.input;
    }
    EXPECT_EQ(endpointUrl(*acceptBaseUrl(QStringLiteral("https://gw.example.com/openai/")),
                          QStringLiteral("/v1/chat/completions"))
                  .toString()
                  .toStdString(),
              "https://gw.example.com/openai/v1/chat/completions");
}

TEST(BaseUrl, DefaultsAreThePublicHosts) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PELLWYN_OPENAI_BASE_URL"), QString());  // empty: the default
    const AiService service(env);
    ASSERT_TRUE(service.baseUrl(AiProvider::anthropic).has_value());
    ASSERT_TRUE(service.baseUrl(AiProvider::openai).has_value());
    EXPECT_EQ(service.baseUrl(AiProvider::anthropic)->toString(),
              QStringLiteral("https://api.anthropic.com"));
    EXPECT_EQ(service.baseUrl(AiProvider::openai)->toString(),
              QStringLiteral("https://api.openai.com"));
}

TEST(BaseUrl, EnvironmentWinsOverEnvFile) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    writeFile(temp.filePath(QStringLiteral(".env")),
              "PELLWYN_ANTHROPIC_BASE_URL=http://127.0.0.2:1\n"
              "PELLWYN_OPENAI_BASE_URL=http://127.0.0.3:1\n");
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), temp.path());
    env.insert(QStringLiteral("PELLWYN_ANTHROPIC_BASE_URL"), QStringLiteral("http://[::1]:2"));
    const AiService service(env);
    EXPECT_EQ(service.baseUrl(AiProvider::anthropic)->toString(), QStringLiteral("http://[::1]:2"));
    EXPECT_EQ(service.baseUrl(AiProvider::openai)->toString(),
              QStringLiteral("http://127.0.0.3:1"));
}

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

    const SuggestOutcome out = runSuggest(service, QStringLiteral("git st"));
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.text, c.expected);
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
    // Let anything that might have been started reach the server before looking.
    QElapsedTimer settle;
    settle.start();
    waitFor([&] { return settle.elapsed() > 100; }, 200);
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_TRUE(service.latencies().at(AiProvider::anthropic).empty());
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

    const SuggestOutcome out = runSuggest(service, QStringLiteral("git st"));
    ASSERT_TRUE(out.finished);
    EXPECT_FALSE(out.text.has_value());
    EXPECT_EQ(server.connectionCount(), 0);
    ASSERT_EQ(service.latencies().at(AiProvider::anthropic).size(), 1u);
    EXPECT_LT(service.latencies().at(AiProvider::anthropic).front(), 1000);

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
    CannedReply slow = CannedReply::json(200, R"({"content":[{"type":"text","text":"slow"}]})");
    slow.delayMs = 150;
    server.enqueue(slow);
    server.enqueue(CannedReply::json(200, R"({"content":[{"type":"text","text":"fast"}]})"));
    std::vector<QString> answers;
    service.suggest(QStringLiteral("first"), {},
                    [&](std::optional<QString> t) { answers.push_back(t.value_or("-")); });
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));
    service.suggest(QStringLiteral("second"), {},
                    [&](std::optional<QString> t) { answers.push_back(t.value_or("-")); });
    ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<QString>{QStringLiteral("fast"), QStringLiteral("slow")}));
    EXPECT_EQ(service.latencies().at(AiProvider::anthropic).size(), 2u);
}

TEST_F(AiServiceTest, FiftyFirstSampleDropsTheOldest) {
    AiService service(environment());
    CannedReply slow = CannedReply::json(200, R"({"content":[{"type":"text","text":"x"}]})");
    slow.delayMs = 300;
    server.enqueue(slow);
    ASSERT_TRUE(runSuggest(service, QStringLiteral("git st")).finished);
    ASSERT_EQ(service.latencies().at(AiProvider::anthropic).size(), 1u);
    const int slowSample = service.latencies().at(AiProvider::anthropic).front();
    EXPECT_GE(slowSample, 300);

    for (int i = 0; i < 49; ++i)
        ASSERT_TRUE(runSuggest(service, QStringLiteral("git st")).finished);
    const std::vector<int> full = service.latencies().at(AiProvider::anthropic);
    ASSERT_EQ(full.size(), 50u);
    EXPECT_EQ(full.front(), slowSample);

    ASSERT_TRUE(runSuggest(service, QStringLiteral("git st")).finished);
    const std::vector<int>& after = service.latencies().at(AiProvider::anthropic);
    ASSERT_EQ(after.size(), 50u);
    EXPECT_EQ(std::vector<int>(after.begin(), after.end() - 1),
              std::vector<int>(full.begin() + 1, full.end()));
    EXPECT_TRUE(service.latencies().at(AiProvider::openai).empty());

    double sum = 0;
    for (int v : after) sum += v;
    EXPECT_DOUBLE_EQ(service.avgLatencies().at(AiProvider::anthropic), sum / 50.0);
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

    QElapsedTimer settle;
    settle.start();
    waitFor([&] { return settle.elapsed() > 100; }, 200);
    EXPECT_EQ(server.connectionCount(), 0);
    QNetworkProxy::setApplicationProxy(previous);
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
    CannedReply slow = CannedReply::json(200, R"({"content":[{"type":"text","text":"late"}]})");
    slow.delayMs = 100;
    server.enqueue(slow);
    bool called = false;
    service->suggest(QStringLiteral("git st"), {}, [&](std::optional<QString>) { called = true; });
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));
    service.reset();
    QElapsedTimer settle;
    settle.start();
    waitFor([&] { return settle.elapsed() > 300; }, 400);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace pellwyn
