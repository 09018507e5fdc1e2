/*
 * Extracts the typed command in two steps: readBeforeCursor copies the cells left of the cursor,
 * and stripPrompt cuts the prompt off that text.
 */
#include "ghost/typed_command.h"

#include <QRegularExpression>

#include <algorithm>

#include "terminal/terminal.h"

namespace pellwyn::ghost {

namespace {

const QRegularExpression& promptPattern() {
    // The lazy `.*?` stops at the first prompt character, so "me:~$ echo $HOME" keeps its second
    // dollar sign and gives "echo $HOME".
    static const QRegularExpression re(QStringLiteral("^.*?[$#%>❯➜λ»›]\\s*"));
    return re;
}

}  // namespace

bool readBeforeCursor(const term::Terminal& terminal, std::u32string& out) {
    out.clear();
    const int row = terminal.cursorRow();
    if (row < 0 || row >= terminal.rows()) return false;
    // The screen is the last rows() lines of the buffer: with 100 lines, 24 rows and the cursor on
    // row 5, the index is 81.
    const int index = row + terminal.lineCount() - terminal.rows();
    if (index < 0 || index >= terminal.lineCount()) return false;
    const term::LineRef line = terminal.line(index);
    const int end = std::min(terminal.cursorColumn(), line.columns);
    for (int c = 0; c < end; ++c)
        if (line.cells[c].ch != 0) out.push_back(line.cells[c].ch);
    return true;
}

QString stripPrompt(const QString& beforeCursor) {
    QString text = beforeCursor;
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace()) ++start;
    text.remove(0, start);
    const QRegularExpressionMatch m = promptPattern().match(text);
    if (m.hasMatch()) text.remove(m.capturedStart(), m.capturedLength());
    return text.trimmed();
}

QString stripPrompt(const std::u32string& beforeCursor) {
    return stripPrompt(QString::fromUcs4(beforeCursor.data(), qsizetype(beforeCursor.size())));
}

}  // namespace pellwyn::ghost
