/*
 * Holds the settings for two AI providers, builds their requests and asks the chosen one to
 * complete a shell command. Construction sets the clock and then loads the settings, environment
 * before files, keeping the first value found; base URLs, provider and switches are worked out
 * from the raw texts afterwards. suggest screens the input, builds the prompt and goes through
 * callAnthropic or callOpenai to post, which hands the request to postJson. The reply returns
 * through the matching parser to suggest's finish step, which records the latency and passes the
 * text on.
 */
#include "core/ai/ai_service.h"

#include "core/ai/env_file.h"
#include "core/ai/redact.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <tuple>

namespace pellwyn::ai {

namespace {

const QString kAnthropicKeyName = QStringLiteral("ANTHROPIC_API_KEY");
const QString kOpenaiKeyName = QStringLiteral("OPENAI_API_KEY");
// The two ORVANE names are looked up only in settings files, by loadFromEnvFile; the other names
// here are looked up in the environment as well.
const QString kAnthropicModelName = QStringLiteral("ORVANE_ANTHROPIC_MODEL");
const QString kOpenaiModelName = QStringLiteral("ORVANE_OPENAI_MODEL");
const QString kAnthropicBaseName = QStringLiteral("PELLWYN_ANTHROPIC_BASE_URL");
const QString kOpenaiBaseName = QStringLiteral("PELLWYN_OPENAI_BASE_URL");
const QString kProviderName = QStringLiteral("PELLWYN_AI_PROVIDER");
const QString kAgentAutorunName = QStringLiteral("PELLWYN_AGENT_AUTORUN");
const QString kAgentContextName = QStringLiteral("PELLWYN_AGENT_CONTEXT");
const QString kAnthropicModelSettingName = QStringLiteral("PELLWYN_ANTHROPIC_MODEL");
const QString kOpenaiModelSettingName = QStringLiteral("PELLWYN_OPENAI_MODEL");

void fillFromEnvironment(std::optional<QString>& field, const QProcessEnvironment& environment,
                         const QString& name) {
    // A filled field is left alone, so the order of the calls sets the precedence. Presence is
    // what counts: a variable that is set but empty fills the field too.
    if (!field && environment.contains(name)) field = environment.value(name);
}

void fillFromMap(std::optional<QString>& field, const EnvMap& map, const QString& name) {
    // The same rule as for the environment: when several files hold a name, the one read first
    // wins.
    if (field) return;
    if (auto it = map.constFind(name); it != map.constEnd()) field = *it;
}

// Empty or unset: the public host. Otherwise the override, or nothing when it is refused.
std::optional<QUrl> resolveBase(const std::optional<QString>& text, const char* fallback) {
    // A blank override means the public host, but a refused one yields nothing, so that requests
    // meant for another server do not go to the public host instead.
    if (!text || text->trimmed().isEmpty()) return QUrl(QString::fromLatin1(fallback));
    return acceptBaseUrl(*text);
}

// "anthropic" or "openai" (case and surrounding blanks aside); nothing for anything else.
std::optional<AiProvider> resolveProvider(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    if (text->trimmed().compare(QLatin1String("openai"), Qt::CaseInsensitive) == 0)
        return AiProvider::openai;
    if (text->trimmed().compare(QLatin1String("anthropic"), Qt::CaseInsensitive) == 0)
        return AiProvider::anthropic;
    return std::nullopt;
}

// isOff is not the opposite of this: for "yes" or an unset value both are false, which lets each
// switch keep its own default.
bool isOn(const std::optional<QString>& text) {
    return text && (text->trimmed() == QLatin1String("1") ||
                    text->trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
}

bool isOff(const std::optional<QString>& text) {
    return text && (text->trimmed() == QLatin1String("0") ||
                    text->trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

// A model setting that is empty or blank counts as unset.
std::optional<QString> modelSetting(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return text->trimmed();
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
    // A surrogate pair is two QChars but one character, so "a" followed by an emoji has size 3 and
    // counts as 2. A surrogate without its partner counts as one.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

}  // namespace

QString withoutReasoning(const QString& answer) {
    static const QLatin1String kOpen("<think>"), kClose("</think>");
    const QString trimmed = answer.trimmed();
    // Only an answer that opens with the tag is cut, so a command that merely mentions it stays
    // whole, blanks included. "<think>list files</think> ls" gives " ls", and the remaining blank
    // is left to the caller.
    if (!trimmed.startsWith(kOpen)) return answer;
    const qsizetype end = trimmed.indexOf(kClose);
    if (end < 0) return QString();  // cut off while still reasoning: no answer
    return trimmed.mid(end + kClose.size());
}

AiService::AiService(QObject* parent)
    : AiService(QProcessEnvironment::systemEnvironment(), parent) {}

AiService::AiService(const QProcessEnvironment& environment, QObject* parent) : QObject(parent) {
    // Both providers get an entry at once, so avgLatencies reports 0 for one that was never asked
    // instead of leaving it out.
    _latencies[AiProvider::anthropic] = {};
    _latencies[AiProvider::openai] = {};
    // An empty clock selects the built-in one. suggest calls _clock without testing it, so it has
    // to be set before any request.
    setClock({});
    loadKeys(environment);
}

AiService::~AiService() = default;

void AiService::setClock(Clock clock) {
    if (clock) {
        _clock = std::move(clock);
        return;
    }
    // Held by shared ownership, so copies of the function go on counting from the same start. The
    // values are milliseconds since that start and only their differences mean anything.
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    _clock = [since] { return since->elapsed(); };
}

void AiService::loadKeys(const QProcessEnvironment& environment) {
    // The environment comes before the files, and since filled fields are kept, its values win
    // over theirs.
    fillFromEnvironment(_anthropicKey, environment, kAnthropicKeyName);
    fillFromEnvironment(_openaiKey, environment, kOpenaiKeyName);
    fillFromEnvironment(_anthropicBaseText, environment, kAnthropicBaseName);
    fillFromEnvironment(_openaiBaseText, environment, kOpenaiBaseName);
    fillFromEnvironment(_providerText, environment, kProviderName);
    fillFromEnvironment(_agentAutorunText, environment, kAgentAutorunName);
    fillFromEnvironment(_agentContextText, environment, kAgentContextName);
    fillFromEnvironment(_anthropicModelSetting, environment, kAnthropicModelSettingName);
    fillFromEnvironment(_openaiModelSetting, environment, kOpenaiModelSettingName);

    for (const QString& path : settingsFiles(environment)) {
        // Files are loaded only while a key is missing. With both keys in the environment none is
        // loaded, so the other settings come from the environment alone and the ORVANE model names
        // stay unset.
        if (_anthropicKey && _openaiKey) break;
        if (QFileInfo::exists(path)) loadFromEnvFile(path, environment);
    }

    // The raw texts are final from here on. They are kept beside the resolved URLs because the
    // notice below and post need them to explain a refusal.
    _anthropicBase = resolveBase(_anthropicBaseText, kDefaultAnthropicBaseUrl);
    _openaiBase = resolveBase(_openaiBaseText, kDefaultOpenaiBaseUrl);
    // Blank settings are cleared only after every source has been read. A blank variable has by
    // then kept a file's value for the same name out, and model() moves on to its next choice.
    _anthropicModelSetting = modelSetting(_anthropicModelSetting);
    _openaiModelSetting = modelSetting(_openaiModelSetting);
    // True only when an override was given, was accepted and points at this machine. This is what
    // lets OpenAI requests go out without a key.
    _openaiLocal = _openaiBase && _openaiBaseText && !_openaiBaseText->trimmed().isEmpty() &&
                   isLoopbackUrl(*_openaiBase);
    for (const auto& [label, base, text] :
         {std::tuple{"Anthropic", &_anthropicBase, &_anthropicBaseText},
          std::tuple{"OpenAI", &_openaiBase, &_openaiBaseText}}) {
        // A resolved base needs no notice. Only a non-blank override can fail to resolve, so the
        // text is there when the refusal is worked out.
        if (*base || !*text) continue;
        _notices << QStringLiteral("%1 base URL refused: %2")
                        .arg(QLatin1String(label), baseUrlRefusal(**text));
    }
    // A recognised name wins even if that provider has no key. Otherwise OpenAI is chosen only
    // when there is no key at all and a local server is set; an Anthropic key together with a
    // local server gives Anthropic.
    if (const std::optional<AiProvider> chosen = resolveProvider(_providerText))
        _provider = *chosen;
    else
        _provider = !_anthropicKey && !_openaiKey && _openaiLocal ? AiProvider::openai
                                                                  : AiProvider::anthropic;
    // The defaults are opposite: unset or unknown text leaves autorun off and context on.
    _agentAutorun = isOn(_agentAutorunText);
    _agentContext = !isOff(_agentContextText);
}

bool AiService::isConfigured(AiProvider provider) const {
    if (provider == AiProvider::anthropic) return _anthropicKey.has_value();
    return _openaiKey.has_value() || _openaiLocal;
}

QString AiService::model(AiProvider provider) const {
    // The PELLWYN setting goes first, then the ORVANE value from a settings file, then the
    // built-in default.
    if (provider == AiProvider::anthropic)
        return _anthropicModelSetting.value_or(
            _anthropicModel.value_or(QString::fromLatin1(kDefaultAnthropicModel)));
    return _openaiModelSetting.value_or(
        _openaiModel.value_or(QString::fromLatin1(kDefaultOpenaiModel)));
}

QString AiService::agentModel(AiProvider provider) const {
    // For Anthropic the ORVANE value is passed over, so the agent may use another model than
    // suggestions do. For OpenAI both use the same one.
    if (provider == AiProvider::anthropic)
        return _anthropicModelSetting.value_or(QString::fromLatin1(kDefaultAnthropicModel));
    return model(provider);
}

bool AiService::usesDefaultModel(AiProvider provider) const {
    // Names are compared, not sources, so a setting that spells out the default model counts as
    // the default too.
    return model(provider) == QLatin1String(provider == AiProvider::anthropic
                                                ? kDefaultAnthropicModel
                                                : kDefaultOpenaiModel);
}

QStringList AiService::configurationNotices() const {
    return _notices;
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
    fillFromMap(_agentContextText, *map, kAgentContextName);
    fillFromMap(_anthropicModelSetting, *map, kAnthropicModelSettingName);
    fillFromMap(_openaiModelSetting, *map, kOpenaiModelSettingName);
}

std::map<AiProvider, double> AiService::avgLatencies() const {
    std::map<AiProvider, double> averages;
    for (const auto& [provider, samples] : _latencies) {
        // The 0.0 start makes accumulate add in double, so 100 and 201 average to 150.5 and large
        // samples cannot overflow an int sum. Without samples the division is skipped.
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
    // A sliding window: new samples go to the back, and the oldest leave from the front once there
    // are more than kMaxLatencySamples.
    std::vector<int>& samples = _latencies[provider];
    // Samples are stored as int, so the value is brought into that range first; a negative
    // difference counts as 0.
    samples.push_back(
        static_cast<int>(std::clamp<qint64>(milliseconds, 0, std::numeric_limits<int>::max())));
    while (samples.size() > static_cast<size_t>(kMaxLatencySamples)) samples.erase(samples.begin());
    emit latenciesChanged();
}

QString AiService::suggestPrompt(const QString& partialCommand, const QStringList& recentCommands) {
    QStringList elements{QStringLiteral("CWD: ")};
    if (!recentCommands.isEmpty()) {
        QStringList lines;
        // Takes the first five in the caller's order; a shorter list is used whole.
        for (const QString& command : recentCommands.mid(0, 5))
            lines << QStringLiteral("  ") + command;
        elements << QStringLiteral("Recent commands:\n") + lines.join(u'\n');
    }
    // Redaction runs on the joined block, so the recent commands go through it before they leave.
    // The partial command is added afterwards as it is, because suggest has already turned away
    // one that redaction would change.
    const QString context = redact(elements.join(u'\n'));
    return QStringLiteral(
               "Complete this shell command. Reply with ONLY the completed command, nothing else. "
               "If you cannot complete it, reply with just the original text.\n\nContext:\n") +
           context + QStringLiteral("\n\nPartial command: ") + partialCommand;
}

void AiService::suggest(const QString& partialCommand, const QStringList& recentCommands,
                        SuggestCallback done, QObject* context) {
    // The owner bounds the life of the callback: the result is delivered through it, and
    // destroying it first drops the result.
    QObject* owner = context ? context : this;
    auto yieldNothing = [owner, done] {
        // Even an immediate refusal goes through the event loop, so `done` never runs before
        // suggest has returned.
        QTimer::singleShot(0, owner, [done] { done(std::nullopt); });
    };

    // Surrounding blanks do not count: " l " is one character and is not sent, while "ls" is.
    if (codePointCount(partialCommand.trimmed()) < 2) return yieldNothing();
    // Anything redaction would touch means the command holds a secret: nothing leaves.
    if (redact(partialCommand) != partialCommand) return yieldNothing();

    const QString prompt = suggestPrompt(partialCommand, recentCommands);
    // Noted before sending, so the sample is booked to the provider that was asked, whatever
    // _provider holds when the reply comes.
    const AiProvider asked = _provider;
    const qint64 started = _clock();

    // This guard is needed besides the one in post, because a call without a key reports through a
    // timer on the owner and never reaches post.
    auto finish = [self = QPointer<AiService>(this), asked, started, done](CallOutcome outcome) {
        if (!self) return;  // the service went away first (a request tied to another object)
        if (outcome.failed) {
            done(std::nullopt);  // not measured
            return;
        }
        // An outcome that is not marked as failed is measured even when it holds no text.
        self->recordLatency(asked, self->_clock() - started);
        std::optional<QString> text;
        if (outcome.text) {
            // Blank text is turned into nothing, so the callback gets either a non-empty string or
            // no value.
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
    // ordered_json writes the members in the order they are added here; the plain json type would
    // sort them by name.
    nlohmann::ordered_json body;
    body["model"] = utf8(model(AiProvider::anthropic));
    body["max_tokens"] = 150;
    // The inner braces hold a key and a value, which the library turns into the object
    // {"type":"disabled"}. With thinking off, the 150 tokens are left to the command itself.
    body["thinking"] = nlohmann::ordered_json{{"type", "disabled"}};
    nlohmann::ordered_json message;
    message["role"] = "user";
    message["content"] = utf8(prompt);
    // array() is spelled out because with bare braces the library would have to deduce what kind
    // of value is meant.
    body["messages"] = nlohmann::ordered_json::array({message});
    return dumpJson(body);
}

QByteArray AiService::openaiSuggestBody(const QString& prompt) const {
    nlohmann::ordered_json body;
    body["model"] = utf8(model(AiProvider::openai));
    // This limit covers reasoning tokens as well as visible ones, hence more room than the 150 of
    // the Anthropic request, and minimal effort so that reasoning does not use it up.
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
        // Nothing is sent without a key, but the outcome still arrives from the event loop, as a
        // real reply would.
        QTimer::singleShot(0, context, [done] { done(CallOutcome{}); });
        return;
    }
    postAnthropic(
        *_anthropicKey, anthropicSuggestBody(prompt),
        [done](const HttpResponse& response) { done(parseAnthropicReply(response)); }, context);
}

void AiService::callOpenai(const QString& prompt, CallCallback done, QObject* context) {
    // isConfigured is asked instead of the key, since a local server may be used without one. The
    // key may therefore be unset below, and postOpenai takes it as an optional.
    if (!isConfigured(AiProvider::openai)) {
        QTimer::singleShot(0, context, [done] { done(CallOutcome{}); });
        return;
    }
    postOpenai(
        _openaiKey, openaiSuggestBody(prompt),
        [done](const HttpResponse& response) { done(parseOpenaiReply(response)); }, context);
}

void AiService::postAnthropic(const QString& apiKey, const QByteArray& body, HttpCallback done,
                              QObject* context) {
    const HttpHeaders headers{
        {"Content-Type", "application/json"},
        {"x-api-key", apiKey.toUtf8()},
        {"anthropic-version", kAnthropicVersion},
    };
    post(AiProvider::anthropic, kAnthropicMessagesPath, headers, body, std::move(done), context);
}

void AiService::postOpenai(const std::optional<QString>& apiKey, const QByteArray& body,
                           HttpCallback done, QObject* context) {
    HttpHeaders headers{{"Content-Type", "application/json"}};
    // Without a key the header is left out altogether, not sent with an empty token.
    if (apiKey) headers.append({"Authorization", "Bearer " + apiKey->toUtf8()});
    post(AiProvider::openai, kOpenaiChatCompletionsPath, headers, body, std::move(done), context);
}

void AiService::post(AiProvider provider, const char* path, const HttpHeaders& headers,
                     const QByteArray& body, HttpCallback done, QObject* context) {
    const std::optional<QUrl>& base = baseUrl(provider);
    // A request tied to another object still ends with the service: nothing of it is delivered
    // once the service is gone.
    if (context && context != this)
        done = [self = QPointer<AiService>(this), done = std::move(done)](const HttpResponse& r) {
            // self turns null if the service is destroyed while the other object lives on, and the
            // reply is then dropped. When the context is the service itself, postJson's own tie to
            // its context is enough.
            if (self) done(r);
        };
    // Without a context the request lives as long as the service.
    if (!context) context = this;
    if (!base) {
        // The same words as the status bar's notice.
        const std::optional<QString>& text =
            provider == AiProvider::anthropic ? _anthropicBaseText : _openaiBaseText;
        HttpResponse refused;
        refused.error = QStringLiteral("%1 base URL refused: %2")
                            .arg(provider == AiProvider::anthropic ? QStringLiteral("Anthropic")
                                                                   : QStringLiteral("OpenAI"),
                                 baseUrlRefusal(text.value_or(QString())));
        // Delivered from the event loop in the form of a failed response, so callers handle a
        // refused URL just like a connection failure.
        QTimer::singleShot(0, context, [done, refused] { done(refused); });
        return;
    }
    postJson(endpointUrl(*base, QString::fromLatin1(path)), headers, body, _requestTimeout, context,
             std::move(done));
}

AiService::CallOutcome AiService::parseAnthropicReply(const HttpResponse& response) {
    // Two results without text are kept apart: {true, nullopt} for no HTTP answer or one of
    // unexpected shape, and {} for an answer that holds no text or has a status other than 200.
    // suggest leaves the failed kind out of the latencies.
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
        // Blocks of other types are passed over, since a reply may mix them with text. A type that
        // is not a string compares unequal and is skipped too.
        if (type == block.end() || *type != "text") continue;
        const auto text = block.find("text");
        // A text block without a string breaks the expected format, so the whole reply is given
        // up, including text already joined.
        if (text == block.end() || !text->is_string()) return {true, std::nullopt};
        // Nothing is put between blocks: "git " and "status" give "git status".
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
    // Only the first choice is used. front() on an empty array is undefined, so the test for
    // emptiness has to come first.
    const nlohmann::json& first = choices->front();
    if (!first.is_object()) return {true, std::nullopt};
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return {true, std::nullopt};
    const auto content = message->find("content");
    // Missing or null content is an answer without text, whereas a number or an object here counts
    // as a malformed reply.
    if (content == message->end() || content->is_null()) return {};
    if (!content->is_string()) return {true, std::nullopt};
    // get_ref throws on any other type, so the string test above must stay ahead of it. The text
    // may be empty when the answer was cut off while reasoning; suggest then reports nothing.
    return {false,
            withoutReasoning(QString::fromStdString(content->get_ref<const std::string&>()))};
}

}  // namespace pellwyn::ai
