/*
 * Builds the search query for a typed command and turns a stored command or a model's answer into
 * a completion. The functions keep no state between calls. historyCompletion returns the whole
 * command, so its caller cuts off the input, while modelRemainder has already done so.
 */
#include "ghost/completion.h"

#include <QRegularExpression>

namespace pellwyn::ghost {

std::optional<QString> historyCompletion(const std::vector<store::BufferRecord>& records,
                                         const QString& input) {
    for (const store::BufferRecord& record : records) {
        const QString command = record.command.trimmed();
        if (command.isEmpty() || command == input) continue;
        if (command.startsWith(input)) return command;
    }
    return std::nullopt;
}

QString historyQuery(const QString& input) {
    // Splitting on runs of white space leaves no empty words. For `git com` the result is `command
    // : ("git" "com" *)`.
    const QStringList words =
        input.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty()) return {};
    QStringList phrases;
    for (const QString& word : words) {
        QString quoted = word;
        // A quote inside a quoted phrase is written twice; a single one would end the phrase
        // early.
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        phrases << QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    // The last word may still be being typed: it matches as the beginning of a word.
    phrases.last() += QStringLiteral(" *");
    return QStringLiteral("command : (") + phrases.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QString stripCodeFence(const QString& answer) {
    static const QRegularExpression leading(QStringLiteral("^```\\w*\\n?"));
    static const QRegularExpression trailing(QStringLiteral("\\n?```$"));
    QString text = answer.trimmed();
    text.remove(leading);
    text.remove(trailing);
    return text.trimmed();
}

std::optional<QString> modelRemainder(const std::optional<QString>& answer, const QString& input) {
    if (!answer) return std::nullopt;
    const QString cleaned = stripCodeFence(*answer);
    if (cleaned.isEmpty() || cleaned == input) return std::nullopt;
    // For the input "git st", the answer "git status" gives "atus"; "status" does not begin with
    // the input and is returned whole.
    const QString rest = cleaned.startsWith(input) ? cleaned.mid(input.size()) : cleaned;
    if (rest.isEmpty()) return std::nullopt;
    return rest;
}

}  // namespace pellwyn::ghost
