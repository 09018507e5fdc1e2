#include "ai/ai_service.h"

#include "ai/env_file.h"
#include "ai/redact.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>

namespace pellwyn::ai {

namespace {

const QString kAnthropicKeyName = QStringLiteral("ANTHROPIC_API_KEY");
const QString kOpenaiKeyName = QStringLiteral("OPENAI_API_KEY");
const QString kAnthropicModelName = QStringLiteral("ORVANE_ANTHROPIC_MODEL");
const QString kOpenaiModelName = QStringLiteral("ORVANE_OPENAI_MODEL");
const QString kAnthropicBaseName = QStringLiteral("PELLWYN_ANTHROPIC_BASE_URL");
const QString kOpenaiBaseName = QStringLiteral("PELLWYN_OPENAI_BASE_URL");
const QString kProviderName = QStringLiteral("PELLWYN_AI_PROVIDER");
const QString kAgentAutorunName = QStringLiteral("PELLWYN_AGENT_AUTORUN");

void fillFromEnvironment(std::optional<QString>& field, const QProcessEnvironment& environment,
                         const QString& name) {
    if (!field && environment.contains(name)) field = environment.value(name);
}

void fillFromMap(std::optional<QString>& field, const EnvMap& map, const QString& name) {
    if (field) return;
    if (auto it = map.constFind(name); it != map.constEnd()) field = *it;
}

// Empty or unset: the public host. Otherwise the override, or nothing when it is refused.
std::optional<QUrl> resolveBase(const std::optional<QString>& text, const char* fallback) {
    if (!text || text->trimmed().isEmpty()) return QUrl(QString::fromLatin1(fallback));
    return acceptBaseUrl(*text);
}

// "anthropic" or "openai" (case and surrounding blanks aside); anything else keeps the default.
AiProvider resolveProvider(const std::optional<QString>& text) {
    if (text && text->trimmed().compare(QLatin1String("openai"), Qt::CaseInsensitive) == 0)
        return AiProvider::openai;
    return AiProvider::anthropic;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

QByteArray dumpJson(const nlohmann::ordered_json& json) {
    // Replacing ill-formed UTF-8 keeps dump() from throwing; QString conversion should never
    // produce any.
    const std::string text =
        json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

qsizetype codePointCount(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

}  // namespace

AiService::AiService(QObject* parent)
    : AiService(QProcessEnvironment::systemEnvironment(), parent) {}

AiService::AiService(const QProcessEnvironment& environment, QObject* parent) : QObject(parent) {
    _latencies[AiProvider::anthropic] = {};
    _latencies[AiProvider::openai] = {};
    setClock({});
    loadKeys(environment);
}

AiService::~AiService() = default;

void AiService::setClock(Clock clock) {
    if (clock) {
        _clock = std::move(clock);
        return;
    }
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    _clock = [since] { return since->elapsed(); };
}

void AiService::loadKeys(const QProcessEnvironment& environment) {
    fillFromEnvironment(_anthropicKey, environment, kAnthropicKeyName);
    fillFromEnvironment(_openaiKey, environment, kOpenaiKeyName);
    fillFromEnvironment(_anthropicBaseText, environment, kAnthropicBaseName);
    fillFromEnvironment(_openaiBaseText, environment, kOpenaiBaseName);
    fillFromEnvironment(_providerText, environment, kProviderName);
    fillFromEnvironment(_agentAutorunText, environment, kAgentAutorunName);

    for (const QString& path : settingsFiles(environment)) {
        if (_anthropicKey && _openaiKey) break;
        if (QFileInfo::exists(path)) loadFromEnvFile(path, environment);
    }

    _anthropicBase = resolveBase(_anthropicBaseText, kDefaultAnthropicBaseUrl);
    _openaiBase = resolveBase(_openaiBaseText, kDefaultOpenaiBaseUrl);
    _provider = resolveProvider(_providerText);
    _agentAutorun = _agentAutorunText && (_agentAutorunText->trimmed() == QLatin1String("1") ||
                                          _agentAutorunText->trimmed().compare(
                                              QLatin1String("true"), Qt::CaseInsensitive) == 0);
}

void AiService::loadFromEnvFile(const QString& path, const QProcessEnvironment& environment) {
    const std::optional<EnvMap> map = readEnvFile(path, environment);
    if (!map) return;  // unreadable or not UTF-8: nothing is taken from this file
    fillFromMap(_anthropicKey, *map, kAnthropicKeyName);
    fillFromMap(_openaiKey, *map, kOpenaiKeyName);
    fillFromMap(_anthropicModel, *map, kAnthropicModelName);
    fillFromMap(_openaiModel, *map, kOpenaiModelName);
    fillFromMap(_anthropicBaseText, *map, kAnthropicBaseName);
    fillFromMap(_openaiBaseText, *map, kOpenaiBaseName);
    fillFromMap(_providerText, *map, kProviderName);
    fillFromMap(_agentAutorunText, *map, kAgentAutorunName);
}

std::map<AiProvider, double> AiService::avgLatencies() const {
    std::map<AiProvider, double> averages;
    for (const auto& [provider, samples] : _latencies) {
        averages[provider] = samples.empty()
                                 ? 0.0
                                 : std::accumulate(samples.begin(), samples.end(), 0.0) /
                                       static_cast<double>(samples.size());
    }
    return averages;
}

const std::optional<QUrl>& AiService::baseUrl(AiProvider provider) const {
    return provider == AiProvider::anthropic ? _anthropicBase : _openaiBase;
}

void AiService::recordLatency(AiProvider provider, qint64 milliseconds) {
    std::vector<int>& samples = _latencies[provider];
    samples.push_back(
        static_cast<int>(std::clamp<qint64>(milliseconds, 0, std::numeric_limits<int>::max())));
    while (samples.size() > static_cast<size_t>(kMaxLatencySamples)) samples.erase(samples.begin());
    emit latenciesChanged();
}

QString AiService::suggestPrompt(const QString& partialCommand, const QStringList& recentCommands) {
    QStringList elements{QStringLiteral("CWD: ")};
    if (!recentCommands.isEmpty()) {
        QStringList lines;
        for (const QString& command : recentCommands.mid(0, 5))
            lines << QStringLiteral("  ") + command;
        elements << QStringLiteral("Recent commands:\n") + lines.join(u'\n');
    }
    const QString context = redact(elements.join(u'\n'));
    return QStringLiteral(
               "Complete this shell command. Reply with ONLY the completed command, nothing else. "
               "If you cannot complete it, reply with just the original text.\n\nContext:\n") +
           context + QStringLiteral("\n\nPartial command: ") + partialCommand;
}

void AiService::suggest(const QString& partialCommand, const QStringList& recentCommands,
                        SuggestCallback done, QObject* context) {
    QObject* owner = context ? context : this;
    auto yieldNothing = [owner, done] {
        QTimer::singleShot(0, owner, [done] { done(std::nullopt); });
    };

    if (codePointCount(partialCommand.trimmed()) < 2) return yieldNothing();
    // Anything redaction would touch means the command holds a secret: nothing leaves.
    if (redact(partialCommand) != partialCommand) return yieldNothing();

    const QString prompt = suggestPrompt(partialCommand, recentCommands);
    const AiProvider asked = _provider;
    const qint64 started = _clock();

    auto finish = [self = QPointer<AiService>(this), asked, started, done](CallOutcome outcome) {
        if (!self) return;  // the service went away first (a request tied to another object)
        if (outcome.failed) {
            done(std::nullopt);  // not measured
            return;
        }
        self->recordLatency(asked, self->_clock() - started);
        std::optional<QString> text;
        if (outcome.text) {
            const QString trimmed = outcome.text->trimmed();
            if (!trimmed.isEmpty()) text = trimmed;
        }
        done(text);
    };
    if (asked == AiProvider::anthropic)
        callAnthropic(prompt, std::move(finish), owner);
    else
        callOpenai(prompt, std::move(finish), owner);
}

QByteArray AiService::anthropicSuggestBody(const QString& prompt) const {
    nlohmann::ordered_json body;
    body["model"] = utf8(_anthropicModel.value_or(QString::fromLatin1(kDefaultAnthropicModel)));
    body["max_tokens"] = 150;
    body["thinking"] = nlohmann::ordered_json{{"type", "disabled"}};
    nlohmann::ordered_json message;
    message["role"] = "user";
    message["content"] = utf8(prompt);
    body["messages"] = nlohmann::ordered_json::array({message});
    return dumpJson(body);
}

QByteArray AiService::openaiSuggestBody(const QString& prompt) const {
    nlohmann::ordered_json body;
    body["model"] = utf8(_openaiModel.value_or(QString::fromLatin1(kDefaultOpenaiModel)));
    body["max_completion_tokens"] = 800;
    body["reasoning_effort"] = "minimal";
    nlohmann::ordered_json message;
    message["role"] = "user";
    message["content"] = utf8(prompt);
    body["messages"] = nlohmann::ordered_json::array({message});
    return dumpJson(body);
}

void AiService::callAnthropic(const QString& prompt, CallCallback done, QObject* context) {
    if (!_anthropicKey) {
        QTimer::singleShot(0, context, [done] { done(CallOutcome{}); });
        return;
    }
    postAnthropic(
        *_anthropicKey, anthropicSuggestBody(prompt),
        [done](const HttpResponse& response) { done(parseAnthropicReply(response)); }, context);
}

void AiService::callOpenai(const QString& prompt, CallCallback done, QObject* context) {
    if (!_openaiKey) {
        QTimer::singleShot(0, context, [done] { done(CallOutcome{}); });
        return;
    }
    postOpenai(
        *_openaiKey, openaiSuggestBody(prompt),
        [done](const HttpResponse& response) { done(parseOpenaiReply(response)); }, context);
}

void AiService::postAnthropic(const QString& apiKey, const QByteArray& body, HttpCallback done,
                              QObject* context) {
    const HttpHeaders headers{
        {"Content-Type", "application/json"},
        {"x-api-key", apiKey.toUtf8()},
        {"anthropic-version", kAnthropicVersion},
    };
    post(_anthropicBase, kAnthropicMessagesPath, headers, body, std::move(done), context);
}

void AiService::postOpenai(const QString& apiKey, const QByteArray& body, HttpCallback done,
                           QObject* context) {
    const HttpHeaders headers{
        {"Content-Type", "application/json"},
        {"Authorization", "Bearer " + apiKey.toUtf8()},
    };
    post(_openaiBase, kOpenaiChatCompletionsPath, headers, body, std::move(done), context);
}

void AiService::post(const std::optional<QUrl>& base, const char* path, const HttpHeaders& headers,
                     const QByteArray& body, HttpCallback done, QObject* context) {
    // A request tied to another object still ends with the service: nothing of it is delivered
    // once the service is gone.
    if (context && context != this)
        done = [self = QPointer<AiService>(this), done = std::move(done)](const HttpResponse& r) {
            if (self) done(r);
        };
    if (!context) context = this;
    if (!base) {
        HttpResponse refused;
        refused.error =
            QStringLiteral("endpoint refused: plain http is allowed only for loopback hosts");
        QTimer::singleShot(0, context, [done, refused] { done(refused); });
        return;
    }
    postJson(endpointUrl(*base, QString::fromLatin1(path)), headers, body, _requestTimeout, context,
             std::move(done));
}

AiService::CallOutcome AiService::parseAnthropicReply(const HttpResponse& response) {
    if (response.failed()) return {true, std::nullopt};
    if (response.status != 200) return {};
    const std::optional<nlohmann::json> json = parseJsonBody(response);
    if (!json || !json->is_object()) return {true, std::nullopt};
    const auto content = json->find("content");
    if (content == json->end() || content->is_null()) return {};
    if (!content->is_array()) return {true, std::nullopt};
    std::string joined;
    for (const nlohmann::json& block : *content) {
        if (!block.is_object()) continue;
        const auto type = block.find("type");
        if (type == block.end() || *type != "text") continue;
        const auto text = block.find("text");
        if (text == block.end() || !text->is_string()) return {true, std::nullopt};
        joined += text->get_ref<const std::string&>();
    }
    if (joined.empty()) return {};
    return {false, QString::fromStdString(joined)};
}

AiService::CallOutcome AiService::parseOpenaiReply(const HttpResponse& response) {
    if (response.failed()) return {true, std::nullopt};
    if (response.status != 200) return {};
    const std::optional<nlohmann::json> json = parseJsonBody(response);
    if (!json || !json->is_object()) return {true, std::nullopt};
    const auto choices = json->find("choices");
    if (choices == json->end() || choices->is_null()) return {};
    if (!choices->is_array()) return {true, std::nullopt};
    if (choices->empty()) return {};
    const nlohmann::json& first = choices->front();
    if (!first.is_object()) return {true, std::nullopt};
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return {true, std::nullopt};
    const auto content = message->find("content");
    if (content == message->end() || content->is_null()) return {};
    if (!content->is_string()) return {true, std::nullopt};
    return {false, QString::fromStdString(content->get_ref<const std::string&>())};
}

}  // namespace pellwyn::ai
