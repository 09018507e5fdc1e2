#pragma once
// The command palette without its widgets: the window's action list, fuzzy matching, the
// filtered rows and the selection, and the rules of the AI row (when to ask, how the answer is
// cleaned, which line of it runs).

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace pellwyn::palette {

// What a row shows at its start; the widget maps it to a glyph.
enum class PaletteIcon {
    Add,
    Close,
    Terminal,
    Search,
    Split,
    HorizontalSplit,
    Sparkle,
    Difference,
    History
};

struct PaletteAction {
    QString label;
    std::optional<QString> shortcut;  // display only
    QString category;
    PaletteIcon icon = PaletteIcon::Terminal;
    std::function<void()> action;
};

// The window operations the actions run.
struct PaletteTargets {
    std::function<void()> addTab;
    std::function<void()> closeActiveTab;
    std::function<void(int)> activateTab;
    std::function<void()> showSearch;
    std::function<void()> splitHorizontal;
    std::function<void()> splitVertical;
    std::function<void()> useAnthropic;
    std::function<void()> useOpenai;
    std::function<void()> toggleDiffPane;
    std::function<void()> showSessionBrowser;
    // The models the two provider rows name ("" for the provider's default model).
    QString anthropicModel;
    QString openaiModel;
};

// The window's actions in their fixed order, with one "Switch to" row per tab (in tab order)
// that activates the tab at the position it has now.
std::vector<PaletteAction> buildPaletteActions(const QStringList& tabTitles,
                                               const PaletteTargets& targets);

// Case-insensitive: the query is a substring of the candidate, or its letters occur in the
// candidate in the same order.
bool fuzzyMatch(QStringView candidate, QStringView query);

// An AI query is made for texts longer than 4 characters that match fewer than 3 actions, and
// only when a key is configured.
constexpr int kAiMinQueryLength = 5;
constexpr int kAiMaxMatches = 2;
bool shouldAskAi(const QString& text, int matchCount, bool hasKey);

// The model's answer trimmed and without a surrounding code fence; nothing stays nothing.
std::optional<QString> cleanAiAnswer(const std::optional<QString>& answer);

// The command a suggestion runs: the trimmed suggestion, or for several lines the first one that
// is neither empty nor a "#" comment (the whole trimmed suggestion when none qualifies).
QString chooseAiCommand(const QString& suggestion);

// When the AI row asks, and which answer it takes: a qualifying text is asked for once it has
// stayed in the field for 400 ms; at most one request is in flight, and a change of the text
// abandons it (the caller cancels the request whose id textChanged returns); only the answer to
// the request for the text now in the field is taken. Times are milliseconds on any monotonic
// clock the caller reads.
class AiQueryScheduler {
  public:
    static constexpr qint64 kDebounceMs = 400;

    struct Request {
        quint64 id = 0;
        QString text;
    };

    // The field's text changed at `now`; `qualifies` says whether it is to be asked for. Returns
    // the id of the request to abandon, if one was in flight.
    std::optional<quint64> textChanged(const QString& text, bool qualifies, qint64 now);
    // When the next request is due; nothing when none waits.
    std::optional<qint64> dueAt() const { return _due; }
    // The request to send at `now`, if one is due; it is then the one in flight.
    std::optional<Request> takeDue(qint64 now);
    // An answer to request `id` arrived: true when it is the one for the text now in the field
    // (to be shown); the request is then no longer in flight.
    bool answerArrived(quint64 id);
    // Something is asked for or about to be: the row shows "Thinking...".
    bool loading() const { return _due.has_value() || _inFlight.has_value(); }
    std::optional<quint64> inFlight() const { return _inFlight; }
    // The palette closes: nothing more is asked; returns the request to abandon, if any.
    std::optional<quint64> stop();

  private:
    QString _text;
    std::optional<qint64> _due;
    std::optional<quint64> _inFlight;
    quint64 _lastId = 0;
};

// The palette's state from its creation to its close.
class PaletteState {
  public:
    explicit PaletteState(std::vector<PaletteAction> actions);

    // The window's latest action list; the filtered rows take it at the next change of the text.
    void setActions(std::vector<PaletteAction> actions) { _actions = std::move(actions); }
    const std::vector<PaletteAction>& actions() const { return _actions; }

    // A change of the text: filters, selects the first row and clears the suggestion. Returns
    // true when the text qualifies for an AI query (the key check is the caller's).
    bool changeText(const QString& text);

    const std::vector<PaletteAction>& filtered() const { return _filtered; }
    int selectedIndex() const { return _selected; }
    const std::optional<QString>& aiSuggestion() const { return _aiSuggestion; }
    bool aiLoading() const { return _aiLoading; }

    // Rows the arrows can reach: the actions plus the suggestion when there is one.
    int selectableRows() const { return int(_filtered.size()) + (_aiSuggestion ? 1 : 0); }
    void moveDown();
    void moveUp();
    void select(int index) { _selected = index; }
    bool selectsAction() const { return _selected >= 0 && _selected < int(_filtered.size()); }
    bool aiRowHighlighted() const { return _selected >= int(_filtered.size()); }

    void startAiQuery() { _aiLoading = true; }
    // The AI row's loading state as the query scheduler has it.
    void setAiLoading(bool loading) { _aiLoading = loading; }
    // Any answer (even for an older text) replaces the suggestion and ends the loading state.
    void applyAiAnswer(const std::optional<QString>& answer);

  private:
    std::vector<PaletteAction> _actions;
    std::vector<PaletteAction> _filtered;
    int _selected = 0;
    std::optional<QString> _aiSuggestion;
    bool _aiLoading = false;
};

}  // namespace pellwyn::palette
