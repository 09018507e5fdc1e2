/*
 * Strips an answer's outer code fence with two anchored patterns; trimming comes first because
 * spaces outside the fence would hide it.
 */
#include "core/text/code_fence.h"

#include <QRegularExpression>

namespace pellwyn::text {

QString stripCodeFence(const QString& answer) {
    static const QRegularExpression leading(QStringLiteral("^```\\w*\\n?"));
    static const QRegularExpression trailing(QStringLiteral("\\n?```$"));
    QString text = answer.trimmed();
    text.remove(leading);
    text.remove(trailing);
    return text.trimmed();
}

}  // namespace pellwyn::text
