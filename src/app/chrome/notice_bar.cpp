/*
 * Builds the wording of the session's failure notices and shows them in a band that starts hidden.
 * The label's text is the one record of the notices: each new one is appended to it, and nothing
 * here removes them or hides the band again.
 */
#include "app/chrome/notice_bar.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/chrome/chrome_style.h"

namespace pellwyn::chrome {

QString historyNotSavedNotice(const QString& path, const QString& error) {
    const QString shown = path.isEmpty() ? QStringLiteral("(no data directory)") : path;
    // The two-argument form of arg fills both places in one pass, so a "%2" inside the path is not
    // taken for a placeholder.
    return QStringLiteral("History is not saved this session: cannot open %1: %2")
        .arg(shown, error);
}

QString historyFileRemovedNotice(bool recording, const QString& error) {
    return recording ? QStringLiteral("history file was removed: recording to a new file")
                     : QStringLiteral("history file was removed: ") + error;
}

QString controlOffNotice(const QString& error) {
    return QStringLiteral("Automation control is off: ") + error;
}

NoticeBar::NoticeBar(const QPalette& colors, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("storeNotice"));
    setAutoFillBackground(true);
    // Starts from the widget's own palette and replaces two roles; the band and its label then
    // share the result.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colors.color(QPalette::Window));
    pal.setColor(QPalette::WindowText, colors.color(QPalette::WindowText));
    setPalette(pal);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    _label = new QLabel(this);
    // Paths and error texts are shown literally, even when they contain characters that look like
    // markup.
    _label->setTextFormat(Qt::PlainText);
    _label->setPalette(pal);
    _label->setFont(QFont(QString::fromLatin1(kMonoFamily), 10));
    // One line: the label may be narrower than its text, which is then cut at the window's edge.
    _label->setMinimumWidth(1);
    _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_label, 1);
    hide();
}

// isHidden asks whether the bar itself was hidden, not whether it is on screen. Notices added
// before the window is shown therefore still accumulate, where a test of isVisible would drop the
// earlier ones.
void NoticeBar::addNotice(const QString& text) {
    // Several notices share the bar, one per line.
    const QString shown = isHidden() ? text : _label->text() + QLatin1Char('\n') + text;
    _label->setText(shown);
    // The tooltip gives the full text when the label is cut off.
    _label->setToolTip(shown);
    show();
}

QString NoticeBar::text() const {
    return _label->text();
}

}  // namespace pellwyn::chrome
