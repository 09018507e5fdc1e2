/*
 * Builds the palette's rows, narrows them as text is typed and decides when a model is asked for a
 * command. PaletteState holds the rows, the selection and the suggestion, while AiQueryScheduler
 * holds the waiting time and the id of the request in flight. Neither calls the other, so their
 * caller links them: the result of changeText, together with the key check, feeds textChanged, and
 * an answer should pass answerArrived before it goes to applyAiAnswer.
 */
#include "core/palette/palette_model.h"

#include "core/text/code_fence.h"

#include <algorithm>

namespace pellwyn::palette {

std::vector<PaletteAction> buildPaletteActions(const QStringList& tabTitles,
                                               const PaletteTargets& t) {
    // Copies the operation into the row, so the row can outlive `t`, and makes an unset operation
    // a no-op; calling an empty std::function would throw.
    auto run = [](const std::function<void()>& op) {
        return [op] {
            if (op) op();
        };
    };
    std::vector<PaletteAction> out;
    out.reserve(size_t(tabTitles.size()) + 10);
    out.push_back({QStringLiteral("New Tab"), QStringLiteral("Cmd+T"), QStringLiteral("Tabs"),
                   PaletteIcon::Add, run(t.addTab)});
    out.push_back({QStringLiteral("Close Tab"), QStringLiteral("Cmd+W"), QStringLiteral("Tabs"),
                   PaletteIcon::Close, run(t.closeActiveTab)});
    for (int i = 0; i < tabTitles.size(); ++i) {
        // The row stores the tab's position, not the tab, so the list has to be rebuilt after tabs
        // open, close or move, or the row activates a different one.
        auto activate = t.activateTab;
        out.push_back({tabTitles[i], std::nullopt, QStringLiteral("Switch to"),
                       PaletteIcon::Terminal, [activate, i] {
                           if (activate) activate(i);
                       }});
    }
    out.push_back({QStringLiteral("Search Buffers"), QStringLiteral("Cmd+F"),
                   QStringLiteral("Search"), PaletteIcon::Search, run(t.showSearch)});
    out.push_back({QStringLiteral("Split Right"), std::nullopt, QStringLiteral("View"),
                   PaletteIcon::Split, run(t.splitHorizontal)});
    out.push_back({QStringLiteral("Split Down"), std::nullopt, QStringLiteral("View"),
                   PaletteIcon::HorizontalSplit, run(t.splitVertical)});
    auto modelName = [](const QString& model, const char* fallback) {
        return model.isEmpty() ? QString::fromLatin1(fallback) : model;
    };
    out.push_back({QStringLiteral("Switch to Anthropic (%1)")
                       .arg(modelName(t.anthropicModel, "Claude Sonnet 5")),
                   std::nullopt, QStringLiteral("AI"), PaletteIcon::Sparkle, run(t.useAnthropic)});
    out.push_back(
        {QStringLiteral("Switch to OpenAI (%1)").arg(modelName(t.openaiModel, "GPT-5 mini")),
         std::nullopt, QStringLiteral("AI"), PaletteIcon::Sparkle, run(t.useOpenai)});
    out.push_back({QStringLiteral("Toggle Live Changes"), std::nullopt, QStringLiteral("View"),
                   PaletteIcon::Difference, run(t.toggleDiffPane)});
    out.push_back({QStringLiteral("Session History"), QStringLiteral("Cmd+Shift+H"),
                   QStringLiteral("History"), PaletteIcon::History, run(t.showSessionBrowser)});
    return out;
}

bool fuzzyMatch(QStringView candidate, QStringView query) {
    const QString c = candidate.toString().toLower();
    const QString q = query.toString().toLower();
    if (c.contains(q)) return true;
    // Taking the earliest place for each letter is enough, as it leaves the most text for the
    // rest. In "new tab" the query "nwt" matches, but "tn" stops after the t because no n follows.
    qsizetype pos = 0;
    for (qsizetype i = 0; i < c.size() && pos < q.size(); ++i)
        if (c[i] == q[pos]) ++pos;
    return pos == q.size();
}

bool shouldAskAi(const QString& text, int matchCount, bool hasKey) {
    return hasKey && text.size() >= kAiMinQueryLength && matchCount <= kAiMaxMatches;
}

std::optional<QString> cleanAiAnswer(const std::optional<QString>& answer) {
    if (!answer) return std::nullopt;
    QString command = text::stripCodeFence(*answer);
    // A bare fence leaves nothing to run: no suggestion.
    if (command.isEmpty()) return std::nullopt;
    return command;
}

QString chooseAiCommand(const QString& suggestion) {
    const QString trimmed = suggestion.trimmed();
    if (!trimmed.contains(QLatin1Char('\n'))) return trimmed;
    // For "# list files", an empty line, "ls -la" and "pwd", this returns "ls -la"; later commands
    // are not run.
    for (const QString& line : trimmed.split(QLatin1Char('\n'))) {
        const QString candidate = line.trimmed();
        if (!candidate.isEmpty() && !candidate.startsWith(QLatin1Char('#'))) return candidate;
    }
    return trimmed;
}

// _filtered is copied from _actions, not from the moved-from parameter. This relies on _actions
// being declared first in the class, since members are initialised in that order.
PaletteState::PaletteState(std::vector<PaletteAction> actions)
    : _actions(std::move(actions)), _filtered(_actions) {}

bool PaletteState::changeText(const QString& text) {
    // The old index may lie beyond the new, shorter list, and the old suggestion answered another
    // text. The loading flag is left as it is; the caller sets it from the scheduler.
    _selected = 0;
    _aiSuggestion.reset();
    _filtered.clear();
    if (text.isEmpty()) {
        _filtered = _actions;
    } else {
        // The category counts too: "tabs" finds New Tab, whose label has no s.
        for (const PaletteAction& a : _actions)
            if (fuzzyMatch(a.label, text) || fuzzyMatch(a.category, text)) _filtered.push_back(a);
    }
    // The same two limits as in shouldAskAi, so a change to the comparison belongs in both places.
    return text.size() >= kAiMinQueryLength && int(_filtered.size()) <= kAiMaxMatches;
}

void PaletteState::moveDown() {
    // The suggestion's row comes after the actions: with two actions and a suggestion, index 2 is
    // the last. Without the check for no rows, the minimum below would set the selection to -1.
    const int rows = selectableRows();
    if (rows == 0) return;
    _selected = std::min(_selected + 1, rows - 1);
}

void PaletteState::moveUp() {
    _selected = std::max(_selected - 1, 0);
}

// Each change restarts the wait: changes at 1000 and 1300 make the request due at 1700. The id in
// flight is forgotten here, so its answer is refused even if cancelling comes too late.
std::optional<quint64> AiQueryScheduler::textChanged(const QString& text, bool qualifies,
                                                     qint64 now) {
    _text = text;
    _due.reset();
    if (qualifies) _due = now + kDebounceMs;
    const std::optional<quint64> abandoned = _inFlight;
    _inFlight.reset();
    return abandoned;
}

std::optional<AiQueryScheduler::Request> AiQueryScheduler::takeDue(qint64 now) {
    if (!_due || now < *_due) return std::nullopt;
    _due.reset();
    // Nothing in flight is overwritten here, because textChanged, which alone sets _due, also
    // empties _inFlight. Ids start at 1 and keep rising, so a late answer can't pass for a newer
    // one.
    _inFlight = ++_lastId;
    return Request{*_inFlight, _text};
}

bool AiQueryScheduler::answerArrived(quint64 id) {
    // An empty _inFlight equals no id, so after a text change or stop each late answer is refused.
    if (_inFlight != id) return false;
    _inFlight.reset();
    return true;
}

std::optional<quint64> AiQueryScheduler::stop() {
    _due.reset();
    const std::optional<quint64> abandoned = _inFlight;
    _inFlight.reset();
    return abandoned;
}

// No id is checked here. An empty answer clears the suggestion and still ends the loading state.
void PaletteState::applyAiAnswer(const std::optional<QString>& answer) {
    _aiSuggestion = cleanAiAnswer(answer);
    _aiLoading = false;
}

}  // namespace pellwyn::palette
