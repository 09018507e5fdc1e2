/*
 * Paints a dimmed layer with a centred panel that lists sessions from the store and, under one of
 * them, its commands. Text typed in the field goes to loadSessions, whose answer replaces
 * _sessions; a click on a row goes through the row's callback to expandSession, whose answer
 * replaces _commands and _expandedId. Both end in _rebuild, which makes the widgets anew from
 * those three members and then has _placePanel fit the panel to them. The widgets therefore hold
 * no state worth keeping: a change belongs in the members first, followed by a rebuild.
 */
#include "app/panels/session_browser.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/chrome/chrome_style.h"
#include "app/chrome/icon_font.h"
#include "app/chrome/window_bindings.h"
#include "app/panels/panel_keyboard.h"
#include "app/theme.h"
#include "core/history_view/display_text.h"
#include "core/history_view/session_text.h"

namespace pellwyn::panels {

namespace {

// The top byte is the alpha: 0x8A is 138 of 255, so the terminals stay visible at a little under
// half strength.
constexpr QRgb kDim = 0x8A000000;  // the window behind, dimmed
constexpr QRgb kHistoryPurple = 0xFFBB9AF7;
constexpr int kHeaderHeight = 48;
constexpr int kDayHeaderHeight = 26;
constexpr int kCommandLineHeight = 22;
constexpr int kPad = 12;

// Style sheets get the colour as text, so the alpha byte is masked off and the rest padded to six
// hex digits: 0xFF00000A becomes "#00000a". Without the padding a dark colour would come out too
// short to be read as the same colour.
QString hex(QRgb rgb) {
    return QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// The title of one command of an expanded session: its command, else its first output line.
QString commandTitle(const store::BufferSummary& c) {
    return historyview::resultTitle(c);
}

// The commands of the expanded session, one painted line each.
class CommandLines : public QWidget {
  public:
    // The texts are formatted once here and not on each paint. The three string lists run parallel
    // to _commands, so index i means the same command in all four. The loop has to read the
    // member, because the parameter has been moved from.
    CommandLines(std::vector<store::BufferSummary> commands, QWidget* parent)
        : QWidget(parent), _commands(std::move(commands)) {
        // The fixed height is what lets _makeExpansion size the scroll area around this widget: 5
        // commands give 5 * 22 = 110 pixels.
        setFixedHeight(int(_commands.size()) * kCommandLineHeight);
        for (const auto& c : _commands) {
            _times << historyview::clockTime(c.startTime);
            _titles << commandTitle(c);
            _durations << historyview::commandDuration(c.durationMs);
        }
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QFont font = chrome::monoFont(11);
        const QFontMetrics fm(font);
        p.setFont(font);
        const int first = std::max(0, event->rect().top() / kCommandLineHeight);
        const int last =
            std::min(int(_commands.size()) - 1, event->rect().bottom() / kCommandLineHeight);
        const int timeWidth = fm.horizontalAdvance(QStringLiteral("00:00:00"));
        const int indent = 48;  // under the row's title
        for (int i = first; i <= last; ++i) {
            const int y = i * kCommandLineHeight;
            const bool failed = _commands[size_t(i)].exitCode != 0;
            p.setPen(chrome::whiteAlpha(0.38));
            p.drawText(QRect(indent, y, timeWidth, kCommandLineHeight), Qt::AlignVCenter,
                       _times[i]);
            const QRectF icon(indent + timeWidth + 8, y + (kCommandLineHeight - 12) / 2.0, 12, 12);
            chrome::paintIcon(p, icon, failed ? chrome::Icon::Error : chrome::Icon::Check, 12,
                              QColor::fromRgba(failed ? theme::kRed : theme::kGreen));
            const int left = int(icon.right()) + 8;
            // How long it ran, at the right end of the line.
            const QString& took = _durations[i];
            // The width includes a gap of 12 that separates the duration from the title. For a
            // text 30 wide it is 42: the text is drawn from width() - 42 to the right padding at
            // width() - 12, and the title has to end at width() - 54. Without a duration the title
            // gets the whole space.
            const int tookWidth = took.isEmpty() ? 0 : fm.horizontalAdvance(took) + 12;
            if (!took.isEmpty()) {
                p.setPen(chrome::whiteAlpha(0.38));
                p.drawText(
                    QRect(width() - kPad - tookWidth + 12, y, tookWidth - 12, kCommandLineHeight),
                    Qt::AlignRight | Qt::AlignVCenter, took);
            }
            // In a narrow panel the fixed parts can use up the line; the clamp then gives the
            // title a width of zero instead of a negative one.
            const QRect text(left, y, std::max(0, width() - kPad - tookWidth - left),
                             kCommandLineHeight);
            p.setPen(chrome::whiteAlpha(0.70));
            p.drawText(text, Qt::AlignVCenter,
                       fm.elidedText(_titles[i], Qt::ElideRight, text.width()));
        }
    }

  private:
    std::vector<store::BufferSummary> _commands;
    QStringList _times;
    QStringList _titles;
    QStringList _durations;
};

}  // namespace

// ---- SessionRow --------------------------------------------------------------------------

SessionRow::SessionRow(const store::SessionRecord& session, const historyview::Clock& clock,
                       bool expanded, QWidget* parent)
    : QWidget(parent), _session(session), _expanded(expanded) {
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    // Without tracking, Qt reports moves only while a button is held, and the "Restore" button
    // would not light up under the pointer.
    setMouseTracking(true);
    // Both texts are fixed when the row is made. A running session's duration therefore moves on
    // when the list is rebuilt, not while the row stands.
    _time = historyview::formatTime(session.createdAt, clock);
    _count = QString::number(session.commandCount) + QStringLiteral(" cmds · ") +
             historyview::formatDuration(session.createdAt, session.endedAt, clock);
}

// Painting, hover and click all take the button's place from here, so they cannot disagree. The
// button keeps to the right edge and is centred in the row: (52 - 24) / 2 puts it at y 14. The
// empty rectangle of an active session contains no point, which is why the mouse handlers need no
// check of their own.
QRect SessionRow::restoreRect() const {
    if (!hasRestore()) return {};
    const QFontMetrics fm(chrome::uiFont(11));
    const int w = fm.horizontalAdvance(QStringLiteral("Restore")) + 16;
    return {width() - kPad - w, (kHeight - 24) / 2, w, 24};
}

// A click counts on release and only inside the row, so dragging off the row before letting go
// cancels it. The button is tested first because it lies within the area that expands the row.
void SessionRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // Either callback can lead to this row being replaced, so the event is accepted beforehand and
    // nothing of the row is used afterwards.
    if (restoreRect().contains(event->position().toPoint())) {
        if (onRestore) onRestore();
    } else if (onExpand) {
        onExpand();
    }
}

// Repaints when the pointer crosses the button's edge, not on each move.
void SessionRow::mouseMoveEvent(QMouseEvent* event) {
    const bool hovered = restoreRect().contains(event->position().toPoint());
    if (hovered != _restoreHovered) {
        _restoreHovered = hovered;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

// The pointer can leave the widget straight from the button without a further move event, which
// would leave the highlight on.
void SessionRow::leaveEvent(QEvent* event) {
    _restoreHovered = false;
    update();
    QWidget::leaveEvent(event);
}

// The right side is laid out first, because its measured width decides where the title, badge and
// last command must end. The time and count share the width of the wider one, so their right edges
// line up.
void SessionRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (_expanded) p.fillRect(rect(), chrome::whiteAlpha(0.05));

    const QRectF icon(kPad, (kHeight - 18) / 2.0, 18, 18);
    chrome::paintIcon(p, icon, _session.isActive ? chrome::Icon::Terminal : chrome::Icon::History,
                      18, QColor::fromRgba(_session.isActive ? theme::kGreen : kHistoryPurple));

    // Right: the time over the count and duration, then the button.
    const QRect button = restoreRect();
    // The reference point is the button when there is one, else the right padding, so an active
    // session's texts move into the space the button would take.
    const int rightEdge = (hasRestore() ? button.left() - 10 : width() - kPad);
    const QFont small = chrome::monoFont(10);
    const QFontMetrics sfm(small);
    const int infoWidth = std::max(sfm.horizontalAdvance(_time), sfm.horizontalAdvance(_count));
    const QRect info(rightEdge - infoWidth, 8, infoWidth, kHeight - 16);
    p.setFont(small);
    p.setPen(chrome::whiteAlpha(0.54));
    p.drawText(QRect(info.left(), info.top(), info.width(), info.height() / 2),
               Qt::AlignRight | Qt::AlignVCenter, _time);
    p.setPen(chrome::whiteAlpha(0.38));
    p.drawText(QRect(info.left(), info.top() + info.height() / 2, info.width(), info.height() / 2),
               Qt::AlignRight | Qt::AlignVCenter, _count);

    if (hasRestore()) {
        p.setPen(QPen(chrome::withOpacity(theme::kViolet, 0.8), 1));
        p.setBrush(chrome::withOpacity(theme::kViolet, _restoreHovered ? 0.35 : 0.15));
        // The half-pixel inset centres the one-pixel outline on whole pixels; on the integer edge
        // antialiasing would smear it over two.
        p.drawRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setFont(chrome::uiFont(11));
        p.setPen(Qt::white);
        p.drawText(button, Qt::AlignCenter, QStringLiteral("Restore"));
    }

    // Left: the title with its branch badge, and the latest command under it.
    const int left = int(icon.right()) + 12;
    const int textRight = info.left() - 12;
    const bool hasLast = !_session.lastCommand.isEmpty();
    // With a last command the title takes y 8 to 26 and the command the line from 28 to 44.
    // Without one the title is centred over the full height of 52.
    const int titleTop = hasLast ? 8 : 0;
    const int titleHeight = hasLast ? 18 : kHeight;
    const QFont titleFont = chrome::uiFont(13);
    const QFontMetrics tfm(titleFont);
    const QString branch = historyview::displayText(_session.gitBranch, true);
    const QFont badgeFont = chrome::monoFont(10);
    const QFontMetrics bfm(badgeFont);
    const int badgeWidth = branch.isEmpty() ? 0 : bfm.horizontalAdvance(branch) + 12;
    // Room for the badge is set aside before the title is shortened, so a long title gives way and
    // the branch stays readable. With left 42, textRight 400 and a badge of 60, the title gets 400
    // - 42 - 68 = 290.
    const int titleSpace = std::max(0, textRight - left - (badgeWidth ? badgeWidth + 8 : 0));
    const QString title =
        tfm.elidedText(historyview::displayText(_session.title, true), Qt::ElideRight, titleSpace);
    p.setFont(titleFont);
    p.setPen(chrome::whiteAlpha(0.87));
    p.drawText(QRect(left, titleTop, titleSpace, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
               title);
    if (badgeWidth) {
        // The badge follows the title as drawn, not the space reserved for it: a title 100 wide
        // puts it at 42 + 100 + 8 = 150. A title that fills its 290 puts it at 340, where its 60
        // end exactly at textRight.
        const int bx = left + tfm.horizontalAdvance(title) + 8;
        const QRect badge(bx, titleTop + (titleHeight - 16) / 2,
                          std::min(badgeWidth, textRight - bx), 16);
        p.setPen(Qt::NoPen);
        p.setBrush(chrome::withOpacity(theme::kViolet, 0.25));
        p.drawRoundedRect(badge, 3, 3);
        p.setFont(badgeFont);
        p.setPen(QColor::fromRgba(kHistoryPurple));
        // The badge is 12 wider than its text and just 8 are taken off here, so a badge at full
        // width shows its branch unshortened.
        p.drawText(badge, Qt::AlignCenter,
                   bfm.elidedText(branch, Qt::ElideRight, badge.width() - 8));
    }
    if (hasLast) {
        const QFont lastFont = chrome::monoFont(11);
        const QRect lastRect(left, 28, std::max(0, textRight - left), 16);
        p.setFont(lastFont);
        p.setPen(chrome::whiteAlpha(0.45));
        p.drawText(
            lastRect, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(lastFont).elidedText(
                QStringLiteral("last: ") + historyview::displayText(_session.lastCommand, true),
                Qt::ElideRight, lastRect.width()));
    }
}

// ---- SessionBrowser ----------------------------------------------------------------------

SessionBrowser::SessionBrowser(store::BufferStore* bufferStore, std::function<void()> onClose,
                               std::function<void(const QString&)> onRestore, QWidget* parent,
                               Clock clock)
    : QWidget(parent),
      _store(bufferStore),
      _onClose(std::move(onClose)),
      _onRestore(std::move(onRestore)),
      _clock(clock ? std::move(clock) : Clock(&historyview::Clock::system)) {
    setObjectName(QStringLiteral("sessionBrowser"));

    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("sessionPanel"));
    _panel->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the border and background to the panel itself; a bare rule would be
    // inherited by the widgets inside it.
    _panel->setStyleSheet(QStringLiteral("#sessionPanel { background: %1; border-radius: 10px;"
                                         " border: 1px solid rgba(255, 255, 255, 25); }")
                              .arg(hex(chrome::kPopupBackground)));
    auto* column = new QVBoxLayout(_panel);
    // The margin of one pixel keeps the children off the panel's border, which they would
    // otherwise cover.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    _field = new QLineEdit(_panel);
    _field->setObjectName(QStringLiteral("sessionFilter"));
    _field->setPlaceholderText(QStringLiteral("Search past sessions..."));
    _field->setFont(chrome::uiFont(14));
    // One pixel less than the header, because the divider below supplies the last one; _placePanel
    // counts the two together as kHeaderHeight.
    _field->setFixedHeight(kHeaderHeight - 1);
    _field->addAction(chrome::iconAsQIcon(chrome::Icon::History, 18, chrome::whiteAlpha(0.54)),
                      QLineEdit::LeadingPosition);
    _field->setStyleSheet(QStringLiteral(
        "QLineEdit { background: transparent; color: white; border: none; padding: 0 8px; }"));
    _field->installEventFilter(this);
    new panels::PanelKeyboard(this, _field, [this] {
        if (_onClose) _onClose();
    });
    column->addWidget(_field);
    auto* divider = new QWidget(_panel);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, chrome::whiteAlpha(0.10));
    divider->setPalette(dividerPalette);
    column->addWidget(divider);

    _scroll = new QScrollArea(_panel);
    chrome::styleScrollBars(_scroll);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click in the list must not take the focus from the field, or the text typed next would be
    // lost to the filter.
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(_scroll, 1);

    _empty = new QLabel(
        QStringLiteral("No past sessions yet.\nClose some tabs and they'll appear here."), _panel);
    _empty->setObjectName(QStringLiteral("sessionsEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setFont(chrome::uiFont(12));
    _empty->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 110); padding: 24px;"));
    column->addWidget(_empty);

    // An emptied field asks for the unfiltered list with nullopt, not for sessions that match an
    // empty text.
    connect(_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        loadSessions(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    });
    // Settles which of the list and the empty text is shown before the first answer arrives. Until
    // then _sessions is empty, so the empty text stands.
    _rebuild();
    loadSessions(std::nullopt);
}

// Reads the layout, so the order is the one on screen. Day headers and the expansion sit in the
// same layout and drop out through the cast. There is no layout while the list is empty.
std::vector<SessionRow*> SessionBrowser::rows() const {
    std::vector<SessionRow*> out;
    if (!_list) return out;
    for (int i = 0; i < _listLayout->count(); ++i)
        if (auto* row = qobject_cast<SessionRow*>(_listLayout->itemAt(i)->widget()))
            out.push_back(row);
    return out;
}

QStringList SessionBrowser::dayHeaders() const {
    QStringList out;
    if (!_list) return out;
    for (int i = 0; i < _listLayout->count(); ++i) {
        QWidget* w = _listLayout->itemAt(i)->widget();
        // The object name marks the day headers. _rebuild gives it to labels and nothing else,
        // which the static cast relies on; another kind of widget must not take this name.
        if (w && w->objectName() == QLatin1String("dayHeader"))
            out << static_cast<QLabel*>(w)->text();
    }
    return out;
}

bool SessionBrowser::showsEmptyText() const {
    // Asks for the label's own hidden flag, because isVisible() would also be false as long as the
    // browser itself is not shown.
    return !_empty->isHidden();
}

QStringList SessionBrowser::expandedLines() const {
    QStringList out;
    if (!_expandedId) return out;
    if (_commands.empty()) return {QStringLiteral("No recorded commands")};
    for (const auto& c : _commands)
        out << historyview::clockTime(c.startTime) + QLatin1Char(' ') + commandTitle(c);
    return out;
}

// Leaves _expandedId and _commands alone. If a filter hides the expanded session, it is open again
// when a later list contains it, with the commands fetched at the time it was expanded.
void SessionBrowser::loadSessions(const std::optional<QString>& query) {
    if (!_store) return;
    _store->getAllSessions(
        query,
        [this](const store::StoreResult<std::vector<store::SessionRecord>>& answer) {
            if (!answer) return;  // the list stays as it was
            _sessions = *answer;
            _rebuild();
            emit sessionsShown();
        },
        this);
}

// One session is expanded at a time, and a second call for it collapses it without asking the
// store. For another session the current expansion stays until the answer is here, so the id and
// the commands change together and the rows never show one session's commands under another.
void SessionBrowser::expandSession(qint64 sessionId) {
    if (_expandedId == sessionId) {
        _expandedId.reset();
        _commands.clear();
        _rebuild(true);
        emit expansionShown();
        return;
    }
    if (!_store) return;
    _store->sessionSummaries(
        sessionId,
        [this, sessionId](const store::StoreResult<std::vector<store::BufferSummary>>& answer) {
            if (!answer) return;  // the previous expansion stays
            _expandedId = sessionId;
            _commands = *answer;
            _rebuild(true);
            emit expansionShown();
        },
        this);
}

// The widget comes back without a parent; the layout that _rebuild adds it to gives it one and
// with it an owner.
QWidget* SessionBrowser::_makeExpansion() {
    if (_commands.empty()) {
        auto* none = new QLabel(QStringLiteral("No recorded commands"));
        none->setObjectName(QStringLiteral("noCommands"));
        none->setFont(chrome::uiFont(11));
        none->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 100); padding: 6px 48px;"));
        return none;
    }
    auto* scroll = new QScrollArea;
    chrome::styleScrollBars(scroll);
    scroll->setObjectName(QStringLiteral("sessionCommands"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* lines = new CommandLines(_commands, scroll);
    scroll->setWidget(lines);
    // Short sessions are shown whole, longer ones scroll inside the expansion: 11 commands need
    // 242 pixels and fit, 12 need 264 and are cut to 250.
    scroll->setFixedHeight(std::min(kMaxCommandsHeight, lines->height()));
    return scroll;
}

void SessionBrowser::_rebuild(bool keepScroll) {
    // The whole list is made anew: at most 100 painted rows. The old one may be running the click
    // that led here, so it goes once that has returned.
    const int scrolled = _scroll->verticalScrollBar()->value();
    // takeWidget() hands the ownership over, so the old list has to be deleted here. Both pointers
    // are cleared with it, because rows(), dayHeaders() and _placePanel take a null _list to mean
    // that there are no rows.
    if (QWidget* old = _scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    _list = nullptr;
    _listLayout = nullptr;
    const bool empty = _sessions.empty();
    _empty->setVisible(empty);
    _scroll->setVisible(!empty);
    if (!empty) {
        _list = new QWidget;
        _list->setAutoFillBackground(false);
        _listLayout = new QVBoxLayout(_list);
        _listLayout->setContentsMargins(0, 4, 0, 6);
        _listLayout->setSpacing(0);
        // The clock is read once for the whole list, so that a rebuild around midnight does not
        // sort its rows by two different days.
        const historyview::Clock clock = _clock();
        QPalette headerPalette = _list->palette();
        headerPalette.setColor(QPalette::WindowText, chrome::whiteAlpha(0.38));
        QString previousLabel;
        for (size_t i = 0; i < _sessions.size(); ++i) {
            const store::SessionRecord& s = _sessions[i];
            const QString label = historyview::getDayLabel(s.createdAt, clock);
            // A header is added where the label changes, which groups correctly because the
            // sessions come ordered by time: labels A, A, B give headers before the first and
            // third rows. The test for the first row covers a label that equals the initial empty
            // string.
            if (i == 0 || label != previousLabel) {
                auto* header = new QLabel(label, _list);
                header->setObjectName(QStringLiteral("dayHeader"));
                header->setFixedHeight(kDayHeaderHeight);
                header->setFont(chrome::uiFont(10));
                header->setStyleSheet(
                    QStringLiteral("color: rgba(255, 255, 255, 97); padding: 6px 14px 0 14px;"));
                _listLayout->addWidget(header);
                previousLabel = label;
            }
            const bool expanded = _expandedId == s.id;
            auto* row = new SessionRow(s, clock, expanded, _list);
            // The callbacks hold copies, because s refers into _sessions, which the next answer
            // replaces while an old row may still be waiting for its deletion.
            const qint64 id = s.id;
            const QString cwd = s.cwd;
            row->onExpand = [this, id] { expandSession(id); };
            row->onRestore = [this, cwd] { _restore(cwd); };
            _listLayout->addWidget(row);
            if (expanded) _listLayout->addWidget(_makeExpansion());
        }
        _scroll->setWidget(_list);
    }
    _placePanel();
    // The new list has not been laid out yet, so the scroll bar would cut the old position down to
    // a range that is too small. Giving the list its full height first sets the range; after a
    // collapse the bar still limits the value to the shorter list.
    if (keepScroll && _list) {
        // An expansion or a collapse keeps the rows where they were on screen.
        _list->resize(_scroll->viewport()->width(), _list->sizeHint().height());
        _scroll->verticalScrollBar()->setValue(scrolled);
    }
}

void SessionBrowser::_restore(const QString& directory) {
    // The window discards this browser when it closes it; the callbacks are kept for the call.
    auto onClose = _onClose;
    auto onRestore = _onRestore;
    if (onClose) onClose();
    if (onRestore) onRestore(directory);
}

// Fits the panel to its content, up to a share of the browser's height. In a browser of 1000 by
// 800, one day with three sessions needs 10 + 26 + 3 * 52 = 192, so the panel is 48 + 2 + 192 =
// 242 high, below the limit of 560, and 620 wide at x 190. The 2 stands for the border at top and
// bottom.
void SessionBrowser::_placePanel() {
    const int width = std::min(kPanelWidth, std::max(0, this->width() - 16));
    const int maxHeight = int(this->height() * kMaxHeightShare);
    // isVisible() is false until the browser is shown, so a placement before that leaves the text
    // out; showEvent places the panel again.
    int content = _empty->isVisible() ? _empty->sizeHint().height() : 0;
    if (_list) {
        // The rows may have been added a moment ago; activating the layout brings its size hint up
        // to date before it is read.
        _listLayout->activate();
        content = _list->sizeHint().height();
    }
    const int height = std::min(maxHeight, kHeaderHeight + 2 + content);
    _panel->setGeometry((this->width() - width) / 2, kPanelTop, width, std::max(0, height));
}

void SessionBrowser::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _placePanel();
    // The field is focused at the first showing only; a later one leaves the focus as it is.
    if (_focused) return;
    _focused = true;
    _field->setFocus(Qt::OtherFocusReason);
}

void SessionBrowser::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _placePanel();
}

void SessionBrowser::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kDim));
}

void SessionBrowser::mousePressEvent(QMouseEvent* event) {
    // An accepted press stops here instead of travelling on to the widgets below the browser.
    event->accept();
    // Presses inside the panel that no control took end up here too; only the dimmed area closes.
    if (!_panel->geometry().contains(event->position().toPoint()) && _onClose) _onClose();
}

bool SessionBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            if (_onClose) _onClose();
            return true;  // consumed
        }
        // The window's keys (Command+Shift+H hides the browser again) pass the field untyped.
        if (chrome::WindowBindings::isBound(key->modifiers(), key->key())) {
            // Returning true keeps the key from the field, while the ignored event makes Qt offer
            // it to the parent widgets, where the window can act on it. With the event left
            // accepted, the shortcut would end here.
            key->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace pellwyn::panels
