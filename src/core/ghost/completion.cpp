/*
 * Builds the search query for typed input and picks a completion from the records found or a
 * model's answer. historyCompletion returns the whole command, leaving its caller to cut off the
 * typed part; modelRemainder cuts it itself.
 */
#include "core/ghost/completion.h"

#include "core/text/code_fence.h"

namespace pellwyn::ghost {

std::optional<QString> historyCompletion(const std::vector<store::BufferRecord>& records,
                                         const QString& input) {
    for (const store::BufferRecord& record : records) {
        const QString command = record.command.trimmed();
        // An equal command also passes startsWith, but would leave nothing to show.
        if (command.isEmpty() || command == input) continue;
        if (command.startsWith(input)) return command;
    }
    return std::nullopt;
}

QString historyQuery(const QString& input) {
    // The same words as the history search, in the command column only.
    const QString words = store::textQuery(input);
    if (words.isEmpty()) return {};
    return QStringLiteral("command : (") + words + QLatin1Char(')');
}

std::optional<QString> modelRemainder(const std::optional<QString>& answer, const QString& input) {
    if (!answer) return std::nullopt;
    const QString cleaned = text::stripCodeFence(*answer);
    if (cleaned.isEmpty() || cleaned == input) return std::nullopt;
    // For "git st", both "git status" and a bare "atus" give "atus".
    const QString rest = cleaned.startsWith(input) ? cleaned.mid(input.size()) : cleaned;
    if (rest.isEmpty()) return std::nullopt;
    return rest;
}

}  // namespace pellwyn::ghost
