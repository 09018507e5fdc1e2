#pragma once
// AiService: the window's one gateway to the two AI providers (Anthropic messages API, OpenAI
// chat-completions API). It loads the API keys, model overrides and endpoints once at
// construction, sends one-shot command completions to the selected provider, and keeps the
// last 50 request durations per provider.
//
// Configuration sources, first value wins, each value filled only while it is still absent:
//  1. the process environment: ANTHROPIC_API_KEY, OPENAI_API_KEY, PELLWYN_ANTHROPIC_BASE_URL,
//     PELLWYN_OPENAI_BASE_URL, PELLWYN_ANTHROPIC_MODEL, PELLWYN_OPENAI_MODEL (the ORVANE_* model
//     overrides are never taken from the environment);
//  2. while at least one key is still missing, the env files, in this order:
//     $XDG_CONFIG_HOME/orvane/ai.env (or $HOME/.config/orvane/ai.env when XDG_CONFIG_HOME is
//     unset or empty), $HOME/.pellwyn/.env, $HOME/.env; each may also give
//     ORVANE_ANTHROPIC_MODEL, ORVANE_OPENAI_MODEL and the PELLWYN_* settings.
//     When HOME is unset or empty the files under it are not looked for.
// An empty key counts as present. An empty base URL means the public host.
//
// The model asked: PELLWYN_<PROVIDER>_MODEL, else (for completions only) the ORVANE_ override,
// else the provider's default. The agent's Anthropic requests take only the PELLWYN_ setting.
//
// A provider counts as configured when it has a key; OpenAI also when its base URL is on this
// machine (a local server: llama.cpp, Ollama, vLLM); without a key its requests carry no
// Authorization header.
//
// The provider starts as anthropic, unless PELLWYN_AI_PROVIDER (environment or env files, like
// the base URLs) says "openai" (or "anthropic"), or, with that unset, there is no key at all and
// the OpenAI base URL is on this machine (a local server is the only provider there is).
//
// Endpoints: https://api.anthropic.com and https://api.openai.com unless overridden. An
// overriding base URL must be https, or plain http to a loopback host (127.0.0.0/8, ::1,
// localhost). Any other base URL is refused: that provider's endpoint counts as unusable, every
// request to it fails at once without a connection (the key is never sent), so `suggest` yields
// nothing and measures nothing for it. The key itself stays loaded (the provider still counts as
// configured), and configurationNotices() says which URL was refused and why.
//
// PELLWYN_AGENT_AUTORUN ("1" or "true"; environment or env files, like the base URLs) lets the
// agent carry out the commands and panes a model proposes without asking first (never a risky
// command). PELLWYN_AGENT_CONTEXT ("0" or "false" turns it off) lets the agent's request carry the
// tab's last command, its exit status and the end of its output.
//
// Keys are never logged, shown or written anywhere by this service.

#include "core/ai/ai_http.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace pellwyn::ai {

enum class AiProvider { anthropic, openai };

inline constexpr char kDefaultAnthropicModel[] = "claude-sonnet-5";
inline constexpr char kDefaultOpenaiModel[] = "gpt-5-mini";
inline constexpr char kAnthropicVersion[] = "2023-06-01";
inline constexpr char kAnthropicMessagesPath[] = "/v1/messages";
inline constexpr char kOpenaiChatCompletionsPath[] = "/v1/chat/completions";
inline constexpr char kDefaultAnthropicBaseUrl[] = "https://api.anthropic.com";
inline constexpr char kDefaultOpenaiBaseUrl[] = "https://api.openai.com";

// A model's answer without the reasoning some local models put before it ("<think>…</think>").
QString withoutReasoning(const QString& answer);

class AiService : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxLatencySamples = 50;

    // Loads the configuration from the process environment and the env files it names; all file
    // access is synchronous and done before the constructor returns.
    explicit AiService(QObject* parent = nullptr);
    // Same, with the given environment in place of the process environment (HOME,
    // XDG_CONFIG_HOME, the keys, and the fallback for references in env files).
    explicit AiService(const QProcessEnvironment& environment, QObject* parent = nullptr);
    ~AiService() override;

    const std::optional<QString>& anthropicKey() const { return _anthropicKey; }
    const std::optional<QString>& openaiKey() const { return _openaiKey; }
    const std::optional<QString>& anthropicModel() const { return _anthropicModel; }
    const std::optional<QString>& openaiModel() const { return _openaiModel; }
    // At least one provider is configured (a key, or a local OpenAI-compatible server).
    bool hasKey() const {
        return isConfigured(AiProvider::anthropic) || isConfigured(AiProvider::openai);
    }
    bool isConfigured(AiProvider provider) const;
    // The OpenAI base URL is on this machine (an override that was accepted).
    bool openaiIsLocal() const { return _openaiLocal; }

    // The model completions ask of the provider, and the model the agent asks.
    QString model(AiProvider provider) const;
    QString agentModel(AiProvider provider) const;
    // Whether the model asked is the provider's default.
    bool usesDefaultModel(AiProvider provider) const;

    // One line per setting that was refused ("OpenAI base URL refused: plain http is allowed only
    // on this machine"); empty when all were taken.
    QStringList configurationNotices() const;

    AiProvider provider() const { return _provider; }
    // Whether the agent may run proposed commands and open proposed panes without asking.
    bool agentAutorun() const { return _agentAutorun; }
    // Whether the agent's request carries the tab's last command.
    bool agentContext() const { return _agentContext; }
    void setProvider(AiProvider provider) { _provider = provider; }

    // Request durations in whole milliseconds, oldest first, at most kMaxLatencySamples each.
    // Both providers always have an entry.
    const std::map<AiProvider, std::vector<int>>& latencies() const { return _latencies; }
    // Mean of each provider's list in milliseconds; 0.0 for an empty list.
    std::map<AiProvider, double> avgLatencies() const;

    // The provider's base URL, or nothing when the configured one was refused.
    const std::optional<QUrl>& baseUrl(AiProvider provider) const;

    // Time limit for every request (60 s unless changed); a request that runs longer is aborted
    // and counts as a network failure.
    std::chrono::milliseconds requestTimeout() const { return _requestTimeout; }
    void setRequestTimeout(std::chrono::milliseconds timeout) { _requestTimeout = timeout; }

    // Milliseconds on a monotonic clock; a request's duration is the difference of the readings
    // at its start and at its answer. Replaceable, so that durations can be checked exactly.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);

    // Completes a partial shell command with the selected provider. `done` runs exactly once,
    // always later from the event loop (never inside this call), with the completed command
    // (trimmed, never empty) or nothing. Every failure yields nothing. Not run if the service is
    // destroyed first. A partial command that holds anything redaction would replace is never
    // sent. With a `context`, destroying it abandons the request: the connection is closed and
    // `done` never runs.
    using SuggestCallback = std::function<void(std::optional<QString>)>;
    void suggest(const QString& partialCommand, const QStringList& recentCommands,
                 SuggestCallback done, QObject* context = nullptr);

    // Raw POSTs with a provider's headers, base URL and time limit, for callers that build their
    // own body (the agent). `done` as for postJson; a refused endpoint is reported as a failed
    // response without any connection being made. `context` as for suggest.
    void postAnthropic(const QString& apiKey, const QByteArray& body, HttpCallback done,
                       QObject* context = nullptr);
    // Without a key (a local server) no Authorization header is sent.
    void postOpenai(const std::optional<QString>& apiKey, const QByteArray& body, HttpCallback done,
                    QObject* context = nullptr);

    // The request bodies `suggest` sends (JSON text, keys in the providers' documented order).
    QByteArray anthropicSuggestBody(const QString& prompt) const;
    QByteArray openaiSuggestBody(const QString& prompt) const;

    // The prompt `suggest` sends for a partial command and recent commands (already checked).
    static QString suggestPrompt(const QString& partialCommand, const QStringList& recentCommands);

  signals:
    // A request ended and its duration was added to its provider's list.
    void latenciesChanged();

  private:
    struct CallOutcome {
        bool failed = false;  // network failure, time-out, refused endpoint, malformed reply
        std::optional<QString> text;
    };
    using CallCallback = std::function<void(CallOutcome)>;

    void loadKeys(const QProcessEnvironment& environment);
    void loadFromEnvFile(const QString& path, const QProcessEnvironment& environment);
    void callAnthropic(const QString& prompt, CallCallback done, QObject* context);
    void callOpenai(const QString& prompt, CallCallback done, QObject* context);
    void post(AiProvider provider, const char* path, const HttpHeaders& headers,
              const QByteArray& body, HttpCallback done, QObject* context);
    void recordLatency(AiProvider provider, qint64 milliseconds);

    static CallOutcome parseAnthropicReply(const HttpResponse& response);
    static CallOutcome parseOpenaiReply(const HttpResponse& response);

    std::optional<QString> _anthropicKey;
    std::optional<QString> _openaiKey;
    std::optional<QString> _anthropicModel;
    std::optional<QString> _openaiModel;
    std::optional<QString> _anthropicBaseText;
    std::optional<QString> _openaiBaseText;
    std::optional<QString> _providerText;
    std::optional<QString> _agentAutorunText;
    std::optional<QString> _agentContextText;
    std::optional<QString> _anthropicModelSetting;  // PELLWYN_ANTHROPIC_MODEL
    std::optional<QString> _openaiModelSetting;     // PELLWYN_OPENAI_MODEL
    bool _agentAutorun = false;
    bool _agentContext = true;
    bool _openaiLocal = false;
    QStringList _notices;
    std::optional<QUrl> _anthropicBase;
    std::optional<QUrl> _openaiBase;
    AiProvider _provider = AiProvider::anthropic;
    std::map<AiProvider, std::vector<int>> _latencies;
    std::chrono::milliseconds _requestTimeout = kDefaultRequestTimeout;
    Clock _clock;
};

}  // namespace pellwyn::ai
