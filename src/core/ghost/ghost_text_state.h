#pragma once
// The state behind the ghost-text strip under a terminal: it reads the command being typed, waits
// for a pause in typing, then looks for a completion, first in the command history, else from the
// AI service, and keeps the part still to type for the strip to show and for Tab to accept.
//
// Phases: Idle (nothing on display), Waiting (the debounce runs), Loading (a fetch is under way,
// the strip shows "thinking..."), Showing (a suggestion is on display). A change of the typed
// command clears the suggestion at once and restarts the wait; a fetch is never cancelled, its
// answer is dropped unless the typed command is still the one it was started for.
//
// The owner calls onTerminalChange() when the terminal may have changed, at most once per drawn
// frame: output that leaves the typed command as it was costs one line read and one comparison.
// The typed command is the terminal's one typed-line reader (the whole logical line); nothing is
// completed while the cursor stands before the end of it, or while the user is not at the shell's
// own prompt (the owner's prompt rule): in an editor, a heredoc, `read` or a REPL nothing typed is
// looked up or sent.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellwyn {
namespace ai {
class AiService;
}
namespace store {
class BufferStore;
struct BufferRecord;
template <typename T>
struct StoreResult;
}  // namespace store
namespace term {
class Terminal;
}
}  // namespace pellwyn

namespace pellwyn::ghost {

// The one-shot timer of the pause in typing; tests drive it by hand.
class DebounceTimer {
  public:
    virtual ~DebounceTimer() = default;
    virtual void start(int ms, std::function<void()> fire) = 0;  // replaces a running wait
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// The timer on the event loop.
class QtDebounceTimer : public DebounceTimer {
  public:
    QtDebounceTimer();
    void start(int ms, std::function<void()> fire) override;
    void cancel() override;
    bool isActive() const override { return _timer.isActive(); }

  private:
    QTimer _timer;
    std::function<void()> _fire;
};

class GhostTextOverlayState : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDebounceMs = 600;
    static constexpr int kMinInputLength = 3;  // characters typed before a completion is sought

    enum class Phase { Idle, Waiting, Loading, Showing };

    using AcceptCallback = std::function<void(const QString& text)>;
    // Whether the user is at the shell's own prompt; unset counts as yes.
    using PromptCheck = std::function<bool()>;

    // The terminal, the service and the store belong to the caller and outlive this state (either
    // may be absent: no history, or no model). `timer` defaults to a QtDebounceTimer.
    GhostTextOverlayState(const term::Terminal* terminal, ai::AiService* aiService,
                          store::BufferStore* bufferStore, AcceptCallback onAccept,
                          std::unique_ptr<DebounceTimer> timer = nullptr,
                          QObject* parent = nullptr);
    ~GhostTextOverlayState() override;

    // The completion on display: only the characters still to type.
    const std::optional<QString>& suggestion() const { return _suggestion; }
    // The typed command as last read (shown before the suggestion).
    const QString& currentInput() const { return _currentInput; }
    const QString& lastInput() const { return _lastInput; }
    bool loading() const { return _loading; }
    bool debounceActive() const { return _debounce->isActive(); }
    bool isDisposed() const { return _disposed; }
    void setPromptCheck(PromptCheck check) { _atPrompt = std::move(check); }
    Phase phase() const;

    bool hasSuggestion() const { return _suggestion && !_suggestion->isEmpty(); }
    // Types the suggestion through the accept callback and clears it; nothing without one.
    void acceptSuggestion();

    // Reads the typed command and reacts to a change of it.
    void onTerminalChange();

    // Stops listening: the timer is cancelled, and a fetch under way ends without effect.
    void dispose();

  signals:
    void changed();  // what the strip shows changed: redraw

  private:
    void _fetchSuggestion(const QString& input);
    void _onHistory(const QString& input,
                    const store::StoreResult<std::vector<store::BufferRecord>>& result);
    void _askModel(const QString& input);
    void _onModelAnswer(const QString& input, const std::optional<QString>& answer);
    void _finish(std::optional<QString> suggestion);
    void _clearDisplay();
    bool _userAtPrompt() const { return !_atPrompt || _atPrompt(); }

    const term::Terminal* _terminal;
    QPointer<ai::AiService> _aiService;
    QPointer<store::BufferStore> _bufferStore;
    AcceptCallback _onAccept;
    std::unique_ptr<DebounceTimer> _debounce;
    PromptCheck _atPrompt;

    std::optional<QString> _suggestion;
    QString _currentInput;
    QString _lastInput;
    bool _loading = false;
    bool _disposed = false;
};

}  // namespace pellwyn::ghost
