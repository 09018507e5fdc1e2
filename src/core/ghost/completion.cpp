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
    // The same words as the history search, in the command column only.
    const QString words = store::textQuery(input);
    if (words.isEmpty()) return {};
    return QStringLiteral("command : (") + words + QLatin1Char(')');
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
    const QString rest = cleaned.startsWith(input) ? cleaned.mid(input.size()) : cleaned;
    if (rest.isEmpty()) return std::nullopt;
    return rest;
}

}  // namespace pellwyn::ghost
