#include "core/ghost/ghost_text_state.h"

#include "core/ai/ai_service.h"
#include "core/ghost/completion.h"
#include "core/store/buffer_store.h"
#include "core/terminal/command_line.h"
#include "core/terminal/terminal.h"

namespace pellwyn::ghost {

using ai::AiService;

namespace {

qsizetype characterCount(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!text.at(i).isLowSurrogate()) ++count;
    return count;
}

}  // namespace

QtDebounceTimer::QtDebounceTimer() {
    _timer.setSingleShot(true);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
        // The callback may start the timer again; it runs from a copy.
        auto fire = _fire;
        if (fire) fire();
    });
}

void QtDebounceTimer::start(int ms, std::function<void()> fire) {
    _fire = std::move(fire);
    _timer.start(ms);
}

void QtDebounceTimer::cancel() {
    _timer.stop();
    _fire = nullptr;
}

GhostTextOverlayState::GhostTextOverlayState(const term::Terminal* terminal, AiService* aiService,
                                             store::BufferStore* bufferStore,
                                             AcceptCallback onAccept,
                                             std::unique_ptr<DebounceTimer> timer, QObject* parent)
    : QObject(parent),
      _terminal(terminal),
      _aiService(aiService),
      _bufferStore(bufferStore),
      _onAccept(std::move(onAccept)),
      _debounce(timer ? std::move(timer) : std::make_unique<QtDebounceTimer>()) {}

GhostTextOverlayState::~GhostTextOverlayState() {
    dispose();
}

GhostTextOverlayState::Phase GhostTextOverlayState::phase() const {
    if (_loading) return Phase::Loading;
    if (hasSuggestion()) return Phase::Showing;
    if (_debounce->isActive()) return Phase::Waiting;
    return Phase::Idle;
}

void GhostTextOverlayState::dispose() {
    if (_disposed) return;
    _disposed = true;
    _debounce->cancel();
}

void GhostTextOverlayState::acceptSuggestion() {
    if (!hasSuggestion()) return;
    const QString text = *_suggestion;
    if (_onAccept) _onAccept(text);
    _suggestion.reset();
    emit changed();
}

void GhostTextOverlayState::_clearDisplay() {
    if (!_suggestion && !_loading) return;
    _suggestion.reset();
    _loading = false;
    emit changed();
}

void GhostTextOverlayState::onTerminalChange() {
    if (_disposed || !_terminal) return;
    // A full-screen program owns the screen, and a program the shell runs owns its lines: nothing
    // to complete there. The next read at the prompt starts afresh.
    if (_terminal->isAlternateScreen() || !_userAtPrompt()) {
        _clearDisplay();
        _debounce->cancel();
        _lastInput.clear();
        _currentInput.clear();
        return;
    }
    const term::TypedLine typed = term::readTypedLine(*_terminal);
    // A completion is typed at the cursor: with text after it there is nothing to complete.
    const QString input = typed.cursorAtEnd ? QString::fromStdString(typed.command) : QString();
    if (input == _lastInput) return;

    _lastInput = input;
    _currentInput = input;
    if (_suggestion) {
        _suggestion.reset();
        emit changed();
    }
    _debounce->cancel();
    if (characterCount(input) >= kMinInputLength)
        _debounce->start(kDebounceMs, [this, input] { _fetchSuggestion(input); });
}

void GhostTextOverlayState::_fetchSuggestion(const QString& input) {
    if (_disposed || !_userAtPrompt() || _lastInput != input) return;
    _loading = true;
    emit changed();
    if (!_bufferStore) {
        _askModel(input);
        return;
    }
    // Commands only: a match in a stored flood must not read megabytes of output at every pause.
    // The typed words are looked up as text, so "-", "/" or quotes in them are no query syntax.
    // Answers are not delivered once this state is gone (the store's context rule).
    _bufferStore->searchCommands(
        historyQuery(input),
        [this, input](const store::StoreResult<std::vector<store::BufferRecord>>& result) {
            _onHistory(input, result);
        },
        this);
}

void GhostTextOverlayState::_onHistory(
    const QString& input, const store::StoreResult<std::vector<store::BufferRecord>>& result) {
    if (_disposed) return;
    if (!result.ok()) {
        // The store could not answer: no completion for this input, and the model is not asked
        // either.
        _loading = false;
        emit changed();
        return;
    }
    if (const std::optional<QString> command = historyCompletion(*result, input)) {
        // The history wins whenever it has a completion; one for an input that has meanwhile
        // changed is dropped without asking the model.
        if (_lastInput == input)
            _finish(command->mid(input.size()));
        else {
            _loading = false;
            emit changed();
        }
        return;
    }
    _askModel(input);
}

void GhostTextOverlayState::_askModel(const QString& input) {
    if (!_aiService || !_aiService->hasKey()) {
        _loading = false;
        emit changed();
        return;
    }
    QPointer<GhostTextOverlayState> self(this);
    _aiService->suggest(input, {}, [self, input](std::optional<QString> answer) {
        if (self) self->_onModelAnswer(input, answer);
    });
}

void GhostTextOverlayState::_onModelAnswer(const QString& input,
                                           const std::optional<QString>& answer) {
    if (_disposed) return;
    if (_lastInput != input || !_userAtPrompt()) {
        // Stale: typing went on while the model was thinking, or a program took the terminal.
        _loading = false;
        emit changed();
        return;
    }
    _finish(modelRemainder(answer, input));
}

void GhostTextOverlayState::_finish(std::optional<QString> suggestion) {
    if (suggestion && suggestion->isEmpty()) suggestion.reset();
    _suggestion = std::move(suggestion);
    _loading = false;
    emit changed();
}

}  // namespace pellwyn::ghost
