#include "core/agent/agent.h"

#include "core/agent/ai_tools.h"
#include "core/ai/ai_service.h"
#include "core/ai/redact.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace pellwyn::agent {

namespace {

const QString kNoKey = QStringLiteral("\r\n\x1B[31m  No API key configured\x1B[0m\r\n");
// The agent's lines that wait (thinking, the key hints) end with a line break: a shell that redraws
// its line meanwhile (on a resize, say) redraws it below them, not over them.
const QString kThinking = QStringLiteral("\r\n\x1B[35m  ✨ thinking...\x1B[0m\r\n");
const QString kSparkle = QStringLiteral("\r\n\x1B[35m  ✨ \x1B[0m");
const QString kCommandHint =
    QStringLiteral("\r\n\x1B[90m  Enter=run  Esc=cancel  e=edit\x1B[0m\r\n");
const QString kToolHint = QStringLiteral("\r\n\x1B[90m  Enter=run  Esc=skip  e=edit\x1B[0m\r\n");
const QString kPaneHint = QStringLiteral("\r\n\x1B[90m  Enter=run  Esc=skip\x1B[0m\r\n");
const QString kSkipped = QStringLiteral("\r\n\x1B[90m  skipped\x1B[0m");
const QString kCancelled = QStringLiteral("\r\n\x1B[90m  cancelled\x1B[0m\r\n");
const QString kDropped =
    QStringLiteral("\r\n\x1B[90m  dropped: the prompt it was asked at has gone\x1B[0m\r\n");
const QString kRefused =
    QStringLiteral("\r\n\x1B[31m  refused: the command holds control characters\x1B[0m\r\n");
const QString kSecret =
    QStringLiteral("\r\n\x1B[31m  Not sent: the request holds what looks like a secret\x1B[0m\r\n");
const QString kWaitingNote = QStringLiteral("✨ an answer waits: clear the line to see it");
const QString kRiskCommandHint =
    QStringLiteral("\r\n\x1B[90m  y then Enter=run  Esc=cancel  e=edit\x1B[0m\r\n");
const QString kRiskToolHint =
    QStringLiteral("\r\n\x1B[90m  y then Enter=run  Esc=skip  e=edit\x1B[0m\r\n");
const QString kRiskPaneHint = QStringLiteral("\r\n\x1B[90m  y then Enter=run  Esc=skip\x1B[0m\r\n");
const QString kRiskReminder = QStringLiteral("\r\n\x1B[31m  type y first to run it\x1B[0m\r\n");

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// An input value: absent (missing or null), or present with the right type, or of a wrong type.
const nlohmann::json* inputValue(const ToolCall& call, const char* key) {
    // find() gives end() for a JSON value that is not an object too, so a call without input
    // simply has no values. The pointer returned below points into the call and lives no longer
    // than it.
    const auto it = call.input.find(key);
    if (it == call.input.end() || it->is_null()) return nullptr;
    return &*it;
}

// For example, a text given as the size yields: open_pane needs "size" as a number.
QString missing(const ToolCall& call, const char* key, const char* type) {
    return QStringLiteral("%1 needs \"%2\" as %3")
        .arg(call.name, QLatin1String(key), QLatin1String(type));
}

// A required text input; nothing (and the error's description) when it is missing or not text.
std::optional<QString> requiredText(const ToolCall& call, const char* key, QString& error) {
    const nlohmann::json* value = inputValue(call, key);
    if (!value || !value->is_string()) {
        error = missing(call, key, "text");
        return std::nullopt;
    }
    return fromUtf8(value->get_ref<const std::string&>());
}

// An optional text input: the fallback when absent; false when present with another type.
bool optionalText(const ToolCall& call, const char* key, const QString& fallback, QString& out,
                  QString& error) {
    const nlohmann::json* value = inputValue(call, key);
    if (!value) {
        out = fallback;
        return true;
    }
    if (!value->is_string()) {
        error = missing(call, key, "text");
        return false;
    }
    out = fromUtf8(value->get_ref<const std::string&>());
    return true;
}

struct PaneRequest {
    QString position;
    double size = 0.2;
    QString command;
    QString label;
    bool minimized = false;
};

// Checks and cleans the input of an open_pane call in one place, for both the proposal shown to
// the user and the opening itself. Only the command is required; a value of the wrong type fails
// the whole request with the reason in error.
std::optional<PaneRequest> paneRequest(const ToolCall& call, QString& error) {
    PaneRequest pane;
    const std::optional<QString> command = requiredText(call, "command", error);
    if (!command) return std::nullopt;
    // Cleaned before the label is derived from it below, and the same cleaned text is what the
    // user sees and what the pane runs.
    pane.command = sanitizeOutsideText(*command);
    if (!optionalText(call, "position", QStringLiteral("bottom"), pane.position, error))
        return std::nullopt;
    // A missing or null size keeps the default of 0.2; only a present value of another type is an
    // error.
    if (const nlohmann::json* size = inputValue(call, "size")) {
        if (!size->is_number()) {
            error = missing(call, "size", "a number");
            return std::nullopt;
        }
        pane.size = size->get<double>();
    }
    // The fallback applies only when the label is absent or null; an empty text counts as present
    // and stays empty.
    if (!optionalText(call, "label", paneLabelFromCommand(pane.command), pane.label, error))
        return std::nullopt;
    pane.label = sanitizeOutsideText(pane.label);
    if (const nlohmann::json* minimized = inputValue(call, "minimized")) {
        if (!minimized->is_boolean()) {
            error = missing(call, "minimized", "true or false");
            return std::nullopt;
        }
        pane.minimized = minimized->get<bool>();
    }
    return pane;
}

}  // namespace

void AgentHost::commandSent(const QString&) {}
void AgentHost::redraw() {}
void AgentHost::afterShellEcho(std::function<void()> then) {
    then();
}
bool AgentHost::atPrompt() const {
    return true;
}
bool AgentHost::lineHoldsText() const {
    return false;
}
bool AgentHost::freshPrompt() const {
    return true;
}
void AgentHost::showWaiting(const QString&) {}
std::optional<LastCommand> AgentHost::lastCommand() const {
    return std::nullopt;
}

Agent::Agent(ai::AiService* service, std::unique_ptr<AgentHost> host, QObject* parent)
    : QObject(parent),
      _service(service),
      _host(std::move(host)),
      _autorun(service && service->agentAutorun()) {}

// A reply that arrives after destruction is dropped by callAgentAI, which guards its callback with
// this object.
Agent::~Agent() = default;

void Agent::handleHashCommand(const QString& request) {
    // The selected provider answers; OpenAI also without a key when its server is local.
    const ai::AiProvider provider = _service ? _service->provider() : ai::AiProvider::anthropic;
    if (!_service || !_service->isConfigured(provider)) {
        _host->writeToTerminal(kNoKey);
        return;
    }
    // A request that redaction would change holds a secret: nothing of it leaves, and the line
    // stays for the user to edit.
    if (ai::redact(request) != request) {
        _host->writeToTerminal(kSecret);
        return;
    }
    AgentQuery query;
    query.provider = provider;
    query.apiKey =
        provider == ai::AiProvider::anthropic ? _service->anthropicKey() : _service->openaiKey();
    query.model = _service->agentModel(provider);
    query.workingDirectory = _host->workingDirectory();
    query.request = request;
    if (_service->agentContext()) query.lastCommand = _host->lastCommand();
    ++_outstanding;
    ++_settling;
    // The request's answer comes back through this object; deleting it abandons the request.
    auto* context = new QObject(this);
    auto cancelled = std::make_shared<bool>(false);
    _inFlight.push_back({context, cancelled});
    const quint64 generation = _generation;
    callAgentAI(*_service, query, context, [this, context, generation](AgentOutcome outcome) {
        std::erase_if(_inFlight, [context](const InFlight& r) { return r.context == context; });
        context->deleteLater();
        _onOutcome(std::move(outcome), generation);
    });
    _host->writeToShell(QStringLiteral("\x15"));  // the shell's line editor drops the "#" line
    auto thinking = [this, cancelled] {
        --_settling;
        // Cancelled before the shell had redrawn: the cancel line has said it all.
        if (!*cancelled) _host->writeToTerminal(kThinking);
        _drain();
    };
    _host->afterShellEcho(thinking);
}

void Agent::cancelRequests() {
    if (_inFlight.empty()) return;
    for (InFlight& request : _inFlight) {
        *request.cancelled = true;
        delete request.context.data();  // aborts the request; its answer is never delivered
        --_outstanding;
    }
    _inFlight.clear();
    _host->writeToTerminal(kCancelled);
    _host->writeToShell(QStringLiteral("\n"));
    emit answerHandled();
}

void Agent::lineEntered() {
    ++_generation;
    _drain();  // what waited for the line is dropped now
}

void Agent::promptChanged() {
    if (_current && _current->waitsForPrompt && _pending == Pending::none) {
        _continue();
        return;
    }
    if (!_waitingAnswers.empty()) _drain();
}

bool Agent::takeKey(const AgentKey& key, bool dryRun) {
    using Kind = AgentKey::Kind;
    if (_pending != Pending::none) {
        // A program that holds the terminal gets its keys; the proposal waits for the prompt.
        if (!_atPrompt()) return false;
        if (key.repeat || dryRun) return true;
        switch (key.kind) {
            case Kind::enter:
                confirmPendingCommand();
                break;
            case Kind::escape:
            case Kind::interrupt:
                cancelPendingCommand();
                break;
            case Kind::edit:
                editPendingCommand();
                break;
            case Kind::other:
                // A risky command runs only after y, then Enter.
                if (key.text == QLatin1String("y") || key.text == QLatin1String("Y")) confirmRisk();
                break;
        }
        return true;
    }
    if (requestUnderWay() && !key.repeat &&
        (key.kind == Kind::escape || key.kind == Kind::interrupt) && _atPrompt() &&
        !_lineHoldsText()) {
        if (!dryRun) cancelRequests();
        return true;
    }
    return false;
}

void Agent::_onOutcome(AgentOutcome outcome, quint64 generation) {
    _waitingAnswers.push_back({std::move(outcome), generation});
    _drain();
}

void Agent::_showWaiting(const QString& note) {
    const bool show = !note.isEmpty();
    if (show == _waitingShown) return;
    _waitingShown = show;
    _host->showWaiting(note);
}

void Agent::_dropLate() {
    _host->writeToTerminal(kDropped);
    --_outstanding;
    emit answerHandled();
}

// Takes up the next answer unless one is still being carried out or waits for the user. An
// answer whose prompt has gone is dropped; one that would land on a line being typed waits.
void Agent::_drain() {
    while (!_current && _settling == 0 && _pending != Pending::toolCall &&
           !_waitingAnswers.empty()) {
        if (_waitingAnswers.front().generation != _generation || !_atPrompt()) {
            _waitingAnswers.pop_front();
            _dropLate();
            continue;
        }
        if (_lineHoldsText()) {
            _showWaiting(kWaitingNote);
            return;
        }
        _showWaiting(QString());
        AgentOutcome outcome = std::move(_waitingAnswers.front().outcome);
        _waitingAnswers.pop_front();
        if (!outcome.response) {
            _fail(outcome.error);
            return;
        }
        _current.emplace();
        _current->response = std::move(*outcome.response);
        _continue();
        return;
    }
    if (_waitingAnswers.empty()) _showWaiting(QString());
}

void Agent::_continue() {
    while (_current && _current->next < _current->response.toolCalls.size()) {
        // After a command this answer sent, a call that asks the user waits for the shell's
        // prompt: shown earlier it would stand in the command's output, and its keys would go to
        // the command.
        const ToolCall& upcoming = _current->response.toolCalls[_current->next];
        const bool asks = !_autorun && (upcoming.name == QLatin1String("run_command") ||
                                        upcoming.name == QLatin1String("open_pane"));
        if (asks && _current->commandSent && !(_atPrompt() && _freshPrompt())) {
            _current->waitsForPrompt = true;
            return;
        }
        _current->waitsForPrompt = false;
        const ToolCall call = _current->response.toolCalls[_current->next++];
        bool waiting = false;
        if (!_executeTool(call, waiting)) return;  // failed: the answer has ended
        if (waiting) return;                       // a decision of the user continues it
    }
    if (_current) _finishAnswer();
}

bool Agent::_executeTool(const ToolCall& call, bool& waiting) {
    QString error;
    const QString& name = call.name;
    if (name == QLatin1String("run_command")) {
        const std::optional<QString> command = requiredText(call, "command", error);
        if (!command) return _fail(error), false;
        if (holdsControlCharacters(*command)) return _refuse(), false;
        const QString clean = *command;
        const risk::CommandRisk risk = _riskOf(clean);
        _host->writeToTerminal((risk.needsConfirmation() ? QStringLiteral("\r\n\x1B[31m  → ")
                                                         : QStringLiteral("\r\n\x1B[90m  → ")) +
                               proposalDisplay(clean) + QStringLiteral("\x1B[0m"));
        if (_autorun && !risk.needsConfirmation()) {
            _host->writeToTerminal(QStringLiteral("\r\n"));
            _runCommand(clean);
            return true;
        }
        _host->writeToTerminal(_riskLine(risk) +
                               (risk.needsConfirmation() ? kRiskToolHint : kToolHint));
        _pendingCall = call;
        _setPending(Pending::toolCall, clean, risk);
        waiting = true;
        return true;
    }
    if (name == QLatin1String("open_pane")) {
        if (const nlohmann::json* command = inputValue(call, "command");
            command && command->is_string() &&
            holdsControlCharacters(fromUtf8(command->get_ref<const std::string&>())))
            return _refuse(), false;
        const std::optional<PaneRequest> pane = paneRequest(call, error);
        if (!pane) return _fail(error), false;
        const risk::CommandRisk risk = _riskOf(pane->command);
        if (_autorun && !risk.needsConfirmation()) {
            _host->writeToTerminal(QStringLiteral("\r\n\x1B[90m  → opening pane: ") + pane->label +
                                   QStringLiteral("\x1B[0m"));
            return _openPane(call);
        }
        _host->writeToTerminal(QStringLiteral("\r\n\x1B[90m  → opening pane: ") + pane->label +
                               QStringLiteral(" (") + pane->command + QStringLiteral(")\x1B[0m"));
        _host->writeToTerminal(_riskLine(risk) +
                               (risk.needsConfirmation() ? kRiskPaneHint : kPaneHint));
        _pendingCall = call;
        _setPending(Pending::toolCall, pane->command, risk);
        waiting = true;
        return true;
    }
    if (name == QLatin1String("close_pane")) {
        const std::optional<QString> label = requiredText(call, "label", error);
        if (!label) return _fail(error), false;
        _host->closePane(*label);
        return true;
    }
    if (name == QLatin1String("read_file")) {
        const std::optional<QString> path = requiredText(call, "path", error);
        if (!path) return _fail(error), false;
        _host->writeToTerminal(readFileForTerminal(*path, _host->workingDirectory()));
        return true;
    }
    if (name == QLatin1String("list_files")) {
        QString path;
        if (!optionalText(call, "path", QStringLiteral("."), path, error))
            return _fail(error), false;
        _host->writeToTerminal(listFilesForTerminal(path, _host->workingDirectory()));
        return true;
    }
    if (name == QLatin1String("notify")) {
        const std::optional<QString> message = requiredText(call, "message", error);
        if (!message) return _fail(error), false;
        _host->writeToTerminal(QStringLiteral("\r\n\x1B[32m  ✓ ") + displayText(*message) +
                               QStringLiteral("\x1B[0m"));
        return true;
    }
    return true;  // a tool this program does not have: nothing
}

void Agent::_runCommand(const QString& command) {
    if (_current) _current->commandSent = true;
    _host->commandSent(command);
    _host->writeToShell(command + QLatin1Char('\n'));
}

bool Agent::_openPane(const ToolCall& call) {
    QString error;
    const std::optional<PaneRequest> pane = paneRequest(call, error);
    if (pane)
        error = _host->openPane(pane->position, pane->size, pane->command, pane->label,
                                pane->minimized);
    if (!error.isEmpty()) {
        _fail(error);
        return false;
    }
    return true;
}

void Agent::_finishAnswer() {
    Answer answer = std::move(*_current);
    _current.reset();
    const AgentResponse& response = answer.response;
    const bool offers =
        !answer.edited && response.toolCalls.empty() && response.text && !response.failedRequest;
    const QString command = offers ? cleanPendingCommand(*response.text) : QString();
    const bool refused = offers && holdsControlCharacters(command);
    // The text on a line of its own: a command's echo that the shell writes later starts below.
    if (response.text && !response.text->isEmpty() && !refused)
        _host->writeToTerminal(kSparkle + displayText(*response.text) + QStringLiteral("\r\n"));
    if (answer.edited) {
        _putOnFreshLine(*answer.edited);
    } else if (refused) {
        _host->writeToTerminal(kRefused);
        _host->writeToShell(QStringLiteral("\n"));
    } else if (offers) {
        _offer(command);
    } else if (!answer.commandSent) {
        // A fresh prompt; after a command the shell gives one itself once the command is done.
        _host->writeToTerminal(QStringLiteral("\r\n"));
        _host->writeToShell(QStringLiteral("\n"));
    }
    --_outstanding;
    emit answerHandled();
    _drain();
}

// Puts a command on a new input line the shell itself has just drawn, so that its line editor
// and the screen agree on where the line is: the old line erased, an empty line entered (a fresh
// prompt), then the command as one paste.
void Agent::_putOnFreshLine(const QString& command) {
    _host->writeToShell(QStringLiteral("\x15\n"));
    _host->putOnInputLine(command);
}

void Agent::_offer(const QString& command) {
    const risk::CommandRisk risk = _riskOf(command);
    const bool risky = risk.needsConfirmation();
    _host->writeToTerminal(kSparkle +
                           (risky ? QStringLiteral("\x1B[1;31m") : QStringLiteral("\x1B[1m")) +
                           proposalDisplay(command) + QStringLiteral("\x1B[0m") + _riskLine(risk) +
                           (risky ? kRiskCommandHint : kCommandHint));
    _setPending(Pending::command, command, risk);
}

bool Agent::offerCommand(const QString& command) {
    // A command holding control characters could show one thing and run another: not offered.
    if (_pending == Pending::toolCall || holdsControlCharacters(command)) return false;
    _offer(command);
    return true;
}

void Agent::_fail(const QString& description) {
    _endAnswer(QStringLiteral("\r\n\x1B[31m  Error: ") + sanitizeOutsideText(description) +
               QStringLiteral("\x1B[0m\r\n"));
}

void Agent::_refuse() {
    _endAnswer(kRefused);
}

void Agent::_endAnswer(const QString& line) {
    const bool commandSent = _current && _current->commandSent;
    _current.reset();
    _host->writeToTerminal(line);
    if (!commandSent) _host->writeToShell(QStringLiteral("\n"));
    --_outstanding;
    emit answerHandled();
    _drain();
}

risk::CommandRisk Agent::_riskOf(const QString& command) const {
    risk::RiskContext context;
    const QString directory = _host->workingDirectory();
    if (!directory.isEmpty()) context.workingDirectory = QDir::cleanPath(directory).toStdString();
    context.homeDirectory = QDir::homePath().toStdString();
    context.fileExists = [](const std::string& path) {
        return QFileInfo::exists(QString::fromStdString(path));
    };
    return risk::classifyCommand(command.toStdString(), context);
}

QString Agent::_riskLine(const risk::CommandRisk& risk) {
    if (!risk.needsConfirmation()) return {};
    return QStringLiteral("\r\n\x1B[31m  \u26A0 ") + QString::fromStdString(risk.reason) +
           QStringLiteral("\x1B[0m");
}

void Agent::confirmRisk() {
    if (_pending == Pending::none || !_pendingRisk.needsConfirmation() || _riskConfirmed) return;
    _riskConfirmed = true;
    // The key typed, below the hint, indented like the agent's lines.
    _host->writeToTerminal(QStringLiteral("  \x1B[1my\x1B[0m"));
}

bool Agent::_mayRun() {
    if (!_pendingRisk.needsConfirmation() || _riskConfirmed) return true;
    _host->writeToTerminal(kRiskReminder);
    return false;
}

void Agent::_setPending(Pending pending, const QString& command, risk::CommandRisk risk) {
    _pending = pending;
    _pendingCommand = command;
    // Every offer needs its own y.
    _pendingRisk = std::move(risk);
    _riskConfirmed = false;
    if (pending != Pending::toolCall) _pendingCall.reset();
    _host->redraw();
    emit pendingChanged();
}

void Agent::confirmPendingCommand() {
    if (_pending != Pending::none && !_mayRun()) return;
    if (_pending == Pending::command) {
        const QString command = _pendingCommand;
        _setPending(Pending::none, QString());
        _host->writeToTerminal(QStringLiteral("\r\n"));
        _runCommand(command);
        return;
    }
    if (_pending != Pending::toolCall || !_pendingCall) return;
    const ToolCall call = *_pendingCall;
    const QString command = _pendingCommand;
    _setPending(Pending::none, QString());
    if (call.name == QLatin1String("run_command")) {
        _host->writeToTerminal(QStringLiteral("\r\n"));
        _runCommand(command);
    } else if (!_openPane(call)) {
        return;  // the error line has ended the answer
    }
    _continue();
}

void Agent::cancelPendingCommand() {
    if (_pending == Pending::command) {
        _setPending(Pending::none, QString());
        _host->writeToTerminal(kCancelled);
        _host->writeToShell(QStringLiteral("\n"));
        return;
    }
    if (_pending != Pending::toolCall) return;
    _setPending(Pending::none, QString());
    _host->writeToTerminal(kSkipped);
    _continue();
}

void Agent::editPendingCommand() {
    if (_pending == Pending::command) {
        const QString command = _pendingCommand;
        _setPending(Pending::none, QString());
        _putOnFreshLine(command);
        return;
    }
    // A pane has no command line to edit; only a proposed command can be.
    if (_pending != Pending::toolCall || !_pendingCall ||
        _pendingCall->name != QLatin1String("run_command") || !_current)
        return;
    const QString command = _pendingCommand;
    const size_t rest = _current->response.toolCalls.size() - _current->next;
    _setPending(Pending::none, QString());
    // Whatever the answer still had is left undone: its commands would land on the edited line.
    if (rest > 0)
        _host->writeToTerminal(
            QStringLiteral("\r\n\x1B[90m  the rest of this answer was skipped"
                           "\x1B[0m"));
    _current->next = _current->response.toolCalls.size();
    _current->edited = command;
    _finishAnswer();
}

}  // namespace pellwyn::agent
