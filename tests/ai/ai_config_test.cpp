// AiService configuration: where keys, model overrides and base URLs come from, and which
// base URLs are accepted.
#include "core/ai/ai_service.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <map>
#include <string>

namespace pellwyn::ai {
namespace {

using test::writeFile;

// ---------------------------------------------------------------------------------------------
// Key loading

struct LoadCase {
    // Doubles as the name of the generated test, so it may hold just letters, digits and
    // underscores and has to be unique in the table.
    const char* name;
    std::map<QString, QString> environment;  // besides HOME (and XDG_CONFIG_HOME, see below)
    const char* xdgConfigHome;               // nullptr: unset; "": empty; else relative to temp
    // When false, HOME is left out of the environment, but the files below home are still written:
    // that shows they are not read.
    bool homeSet;
    QByteArray configAiEnv;  // <config home>/orvane/ai.env ("" = no file)
    QByteArray pellwynEnv;   // $HOME/.pellwyn/.env
    QByteArray homeEnv;      // $HOME/.env
    // The expected results. nullopt means nothing was found, which is not the same as an empty
    // string: a variable set to nothing gives a key that is present and empty.
    std::optional<QString> anthropicKey, openaiKey, anthropicModel, openaiModel;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LoadCase. Without it a failure would print the bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

// Sources are asked in order: the environment, the configuration home's ai.env, ~/.pellwyn/.env,
// ~/.env. The first value found for a name stays, and no further file is read once both keys are
// known. In config_file_wins_over_home_files the first file gives cfg-a; the second adds pw-o and
// pw-m, while its own pw-a comes too late. Both keys are now there, so ~/.env is not read and
// home-m is not taken: the Anthropic model stays unset. With no key at all, the reading goes on to
// the last file.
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

// Instantiated below with the prefix Cases, so these tests run as Cases/KeyLoading and do not
// clash with the plain TEST that uses the same suite name.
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
    // Three states have to be told apart. A name puts the configuration home next to home, for
    // example temp/xdg; an empty string sets the variable to nothing; a null pointer leaves it
    // out. The last two keep home/.config.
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
    // No row sets PELLWYN_AI_PROVIDER, and a key does not choose the provider: even
    // home_env_is_the_last_resort, where just an OpenAI key is found, stays with anthropic.
    EXPECT_EQ(service.provider(), AiProvider::anthropic);
    // Both providers have an entry before a request was made, so the at() calls do not throw. The
    // average of no values is given as 0.0 and not as the NaN that a division of zero by zero
    // would yield.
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
    // Makes a directory with the name of the file. The path exists but cannot be read as a file,
    // so the search has to go on to the next source instead of ending there.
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
    // Otherwise the normalized form, which may differ from the input: lower-case scheme and host,
    // no blanks around it, no slash at the end.
    const char* accepted;  // nullptr: refused
};

// Plain http carries a key and the prompts in clear text, so it is accepted just where the traffic
// stays on the machine: the 127 block, ::1 and localhost.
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
    // The path of the endpoint is appended to that of the base URL. Resolving /v1/chat/completions
    // against it by the URL rules would drop /openai, as the path starts with a slash, and the
    // request would miss the gateway.
    EXPECT_EQ(endpointUrl(*acceptBaseUrl(QStringLiteral("https://gw.example.com/openai/")),
                          QStringLiteral("/v1/chat/completions"))
                  .toString()
                  .toStdString(),
              "https://gw.example.com/openai/v1/chat/completions");
}

TEST(BaseUrl, DefaultsAreThePublicHosts) {
    // There is no HOME either, so no env file can supply a URL. The Anthropic variable is missing
    // and the OpenAI one is empty; both lead to the default.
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
    // The file sets both URLs and the environment just one, which shows that the sources are
    // merged by variable: one URL from the environment does not make the file's other one void.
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
// Provider at start

TEST(ProviderAtStart, AnthropicUnlessTheProviderVariableSaysOpenai) {
    struct Case {
        const char* name;
        std::optional<QString> environment;  // PELLWYN_AI_PROVIDER in the environment
        QByteArray homeEnv;                  // $HOME/.env
        bool openaiKeyInEnvironment;
        bool bothKeysInEnvironment;
        AiProvider expected;
    };
    // The value is trimmed and compared without regard to case, so "  OpenAI " selects openai. A
    // value that is not known, like gemini, is taken as unset. In the last row the file names
    // openai, but with both keys in the environment it is not read, and the default stands.
    const Case cases[] = {
        {"unset: anthropic even with only an OpenAI key", std::nullopt, "", true, false,
         AiProvider::anthropic},
        {"environment openai", QStringLiteral("openai"), "", true, false, AiProvider::openai},
        {"environment anthropic", QStringLiteral("anthropic"), "", false, false,
         AiProvider::anthropic},
        {"case and blanks aside", QStringLiteral("  OpenAI "), "", false, false,
         AiProvider::openai},
        {"unknown value keeps the default", QStringLiteral("gemini"), "", true, false,
         AiProvider::anthropic},
        {"empty value keeps the default", QString(), "", true, false, AiProvider::anthropic},
        {"env file", std::nullopt, "PELLWYN_AI_PROVIDER=openai\nOPENAI_API_KEY=file-o", false,
         false, AiProvider::openai},
        {"environment wins over the env file", QStringLiteral("anthropic"),
         "PELLWYN_AI_PROVIDER=openai", false, false, AiProvider::anthropic},
        {"no file is read once both keys are in the environment", std::nullopt,
         "PELLWYN_AI_PROVIDER=openai", false, true, AiProvider::anthropic},
    };
    for (const Case& c : cases) {
        // A new directory for each row; a .env left by the row before would otherwise supply a
        // provider or a key.
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), temp.path());
        // Nothing is created at cfg, so $HOME/.env is the one file that can have a say.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), temp.filePath(QStringLiteral("cfg")));
        // QString() in the table reaches this as a variable that is set but empty, whereas nullopt
        // leaves it out.
        if (c.environment) env.insert(QStringLiteral("PELLWYN_AI_PROVIDER"), *c.environment);
        if (c.openaiKeyInEnvironment || c.bothKeysInEnvironment)
            env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("env-o"));
        if (c.bothKeysInEnvironment)
            env.insert(QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("env-a"));
        if (!c.homeEnv.isEmpty()) writeFile(temp.filePath(QStringLiteral(".env")), c.homeEnv);
        const AiService service(env);
        EXPECT_EQ(service.provider(), c.expected) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Models asked, local servers and refused base URLs

TEST(ModelSettings, EnvironmentThenEnvFilesWinOverTheOrvaneOverridesAndLocalServersNeedNoKey) {
    struct Case {
        const char* name;
        std::map<QString, QString> environment;
        QByteArray homeEnv;  // $HOME/.env
        // The Anthropic agent model has a column of its own because ORVANE_ANTHROPIC_MODEL changes
        // the completion model and not the agent's. openaiModel serves for both uses: in no row
        // does ORVANE_OPENAI_MODEL take effect.
        QString anthropicModel, openaiModel, anthropicAgentModel;
        // True with a key or with an accepted base URL on this machine; an https server elsewhere
        // needs a key.
        bool openaiConfigured;
        AiProvider provider;
        // Compared in order and as a whole: the notice for Anthropic comes before that for OpenAI,
        // and an empty list means that none may appear.
        QStringList notices;
    };
    const QString sonnet = QStringLiteral("claude-sonnet-5");
    const QString mini = QStringLiteral("gpt-5-mini");
    const QString lanRefused =
        QStringLiteral("OpenAI base URL refused: plain http is allowed only on this machine");
    // A completion model comes from the PELLWYN_ variable in the environment, then the same in an
    // env file, then the ORVANE_ one in an env file, then the default. The name counts, not the
    // order of lines: a file with ORVANE_OPENAI_MODEL=a first still gives b. A local server
    // without a key moves the provider to openai, but an Anthropic key or an explicit
    // PELLWYN_AI_PROVIDER=anthropic keeps anthropic. A refused URL is no local server: without a
    // key nothing is configured, while with a key OpenAI still counts as configured.
    const Case cases[] = {
        {"defaults", {}, "", sonnet, mini, sonnet, false, AiProvider::anthropic, {}},
        {"environment wins over the orvane override",
         {{"OPENAI_API_KEY", "o"}, {"PELLWYN_OPENAI_MODEL", "llama3.2:3b"}},
         "ORVANE_OPENAI_MODEL=gpt-x",
         sonnet,
         "llama3.2:3b",
         sonnet,
         true,
         AiProvider::anthropic,
         {}},
        {"an env file's setting wins over its orvane override",
         {},
         "ORVANE_OPENAI_MODEL=a\nPELLWYN_OPENAI_MODEL=b\nPELLWYN_ANTHROPIC_MODEL=claude-x",
         "claude-x",
         "b",
         "claude-x",
         false,
         AiProvider::anthropic,
         {}},
        {"the orvane override is for completions only",
         {{"ANTHROPIC_API_KEY", "a"}},
         "ORVANE_ANTHROPIC_MODEL=claude-old",
         "claude-old",
         mini,
         sonnet,
         false,
         AiProvider::anthropic,
         {}},
        {"with both keys in the environment only the environment counts",
         {{"ANTHROPIC_API_KEY", "a"}, {"OPENAI_API_KEY", "o"}, {"PELLWYN_ANTHROPIC_MODEL", "c2"}},
         "PELLWYN_OPENAI_MODEL=ignored",
         "c2",
         mini,
         "c2",
         true,
         AiProvider::anthropic,
         {}},
        {"a blank setting is unset",
         {{"PELLWYN_OPENAI_MODEL", "  "}},
         "",
         sonnet,
         mini,
         sonnet,
         false,
         AiProvider::anthropic,
         {}},
        {"a local server without any key is the provider",
         {{"PELLWYN_OPENAI_BASE_URL", "http://127.0.0.1:11434"},
          {"PELLWYN_OPENAI_MODEL", "local-model"}},
         "",
         sonnet,
         "local-model",
         sonnet,
         true,
         AiProvider::openai,
         {}},
        {"a local server from an env file",
         {},
         "PELLWYN_OPENAI_BASE_URL=http://localhost:8080/",
         sonnet,
         mini,
         sonnet,
         true,
         AiProvider::openai,
         {}},
        {"a local server beside an Anthropic key leaves anthropic selected",
         {{"ANTHROPIC_API_KEY", "a"}, {"PELLWYN_OPENAI_BASE_URL", "http://[::1]:8000"}},
         "",
         sonnet,
         mini,
         sonnet,
         true,
         AiProvider::anthropic,
         {}},
        {"the provider setting wins over a local server",
         {{"PELLWYN_OPENAI_BASE_URL", "http://127.0.0.1:1"}, {"PELLWYN_AI_PROVIDER", "anthropic"}},
         "",
         sonnet,
         mini,
         sonnet,
         true,
         AiProvider::anthropic,
         {}},
        {"https elsewhere still needs a key",
         {{"PELLWYN_OPENAI_BASE_URL", "https://llm.example.com"}},
         "",
         sonnet,
         mini,
         sonnet,
         false,
         AiProvider::anthropic,
         {}},
        {"plain http on the LAN is refused and said so",
         {{"OPENAI_API_KEY", "o"}, {"PELLWYN_OPENAI_BASE_URL", "http://192.168.1.20:8080"}},
         "",
         sonnet,
         mini,
         sonnet,
         true,
         AiProvider::anthropic,
         {lanRefused}},
        {"a refused URL without a key configures nothing",
         {{"PELLWYN_OPENAI_BASE_URL", "http://10.0.0.2:11434"}},
         "",
         sonnet,
         mini,
         sonnet,
         false,
         AiProvider::anthropic,
         {lanRefused}},
        {"each refusal says why",
         {{"PELLWYN_ANTHROPIC_BASE_URL", "ftp://127.0.0.1"},
          {"PELLWYN_OPENAI_BASE_URL", "https://u:p@llm.example.com"}},
         "",
         sonnet,
         mini,
         sonnet,
         false,
         AiProvider::anthropic,
         {QStringLiteral(
              "Anthropic base URL refused: only https (or http on this machine) is allowed"),
          QStringLiteral("OpenAI base URL refused: it may not hold a user name, a query or a "
                         "fragment")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), temp.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), temp.filePath(QStringLiteral("cfg")));
        for (const auto& [name, value] : c.environment) env.insert(name, value);
        if (!c.homeEnv.isEmpty()) writeFile(temp.filePath(QStringLiteral(".env")), c.homeEnv);
        const AiService service(env);
        EXPECT_EQ(service.model(AiProvider::anthropic), c.anthropicModel);
        EXPECT_EQ(service.model(AiProvider::openai), c.openaiModel);
        EXPECT_EQ(service.agentModel(AiProvider::anthropic), c.anthropicAgentModel);
        EXPECT_EQ(service.agentModel(AiProvider::openai), c.openaiModel);
        EXPECT_EQ(service.isConfigured(AiProvider::openai), c.openaiConfigured);
        // hasKey answers more than its name says: a local server that needs no key makes it true
        // as well. In short, it holds when at least one provider is configured.
        EXPECT_EQ(service.hasKey(),
                  c.openaiConfigured || service.isConfigured(AiProvider::anthropic));
        EXPECT_EQ(service.provider(), c.provider);
        EXPECT_EQ(service.configurationNotices(), c.notices);
        EXPECT_EQ(service.usesDefaultModel(AiProvider::openai), c.openaiModel == mini);
    }
}

TEST(AgentContext, OnUnlessTurnedOff) {
    // An unset variable leaves the context on, unlike PELLWYN_AGENT_AUTORUN, whose default is off.
    // Blanks around the value do not count: " false " turns it off.
    for (const auto& [value, expected] :
         {std::pair{std::optional<QString>(), true}, std::pair{std::optional<QString>("0"), false},
          std::pair{std::optional<QString>(" false "), false},
          std::pair{std::optional<QString>("1"), true}}) {
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), temp.path());
        if (value) env.insert(QStringLiteral("PELLWYN_AGENT_CONTEXT"), *value);
        EXPECT_EQ(AiService(env).agentContext(), expected) << value.value_or("unset").toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Agent autorun

TEST(AgentAutorun, OnlyWhenTheVariableSaysSoFromTheEnvironmentOrAnEnvFile) {
    struct Case {
        const char* name;
        std::optional<QString> environment;  // PELLWYN_AGENT_AUTORUN in the environment
        QByteArray homeEnv;                  // $HOME/.env
        bool expected;
    };
    // An unknown value, an empty one and a missing one all mean ask first, so a typing error does
    // not start commands by itself. " True " passes because blanks and case do not count. A 0 in
    // the environment beats a 1 in the file, so autorun can be turned off for one start of the
    // program without a change to the file.
    const Case cases[] = {
        {"unset: ask first", std::nullopt, "", false},
        {"environment 1", QStringLiteral("1"), "", true},
        {"environment true, any case", QStringLiteral(" True "), "", true},
        {"environment 0", QStringLiteral("0"), "", false},
        {"other value asks first", QStringLiteral("yes please"), "", false},
        {"empty value asks first", QString(), "", false},
        {"env file", std::nullopt, "PELLWYN_AGENT_AUTORUN=1", true},
        {"environment wins over the env file", QStringLiteral("0"), "PELLWYN_AGENT_AUTORUN=1",
         false},
    };
    for (const Case& c : cases) {
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), temp.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), temp.filePath(QStringLiteral("cfg")));
        if (c.environment) env.insert(QStringLiteral("PELLWYN_AGENT_AUTORUN"), *c.environment);
        // Neither key is in the environment, so this file is read and its setting can take effect;
        // with both keys there, the provider test above shows that the file is passed over.
        if (!c.homeEnv.isEmpty()) writeFile(temp.filePath(QStringLiteral(".env")), c.homeEnv);
        const AiService service(env);
        EXPECT_EQ(service.agentAutorun(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace pellwyn::ai
