/*
 * Shows a searchable list of actions over the window, with an optional row below them for a
 * command suggested by the AI service. Typing filters the shared state and may schedule a request;
 * an answer goes back into that state, and _refreshRows then resizes, scrolls and repaints. The
 * row widget keeps no data of its own and reads the palette's state each time it measures,
 * hit-tests or paints. Running an action or a suggestion closes the palette first, and a closed
 * palette ignores late answers and further runs.
 */
#include "app/panels/command_palette.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/chrome/chrome_style.h"
#include "app/chrome/icon_font.h"
#include "app/chrome/key_bindings.h"
#include "app/panels/panel_keyboard.h"
#include "core/agent/ai_tools.h"
#include "core/ai/ai_service.h"

namespace pellwyn::panels {

using ai::AiService;
using palette::PaletteIcon;

namespace {

constexpr QRgb kRiskRed = 0xFFF7768E;  // errors and risky commands

// The switch has no default, so a compiler that checks enum switches can point out an icon added
// later; the return after it covers a value outside the list.
chrome::Icon glyph(PaletteIcon icon) {
    switch (icon) {
        case PaletteIcon::Add:
            return chrome::Icon::Add;
        case PaletteIcon::Close:
            return chrome::Icon::Close;
        case PaletteIcon::Terminal:
            return chrome::Icon::Terminal;
        case PaletteIcon::Search:
            return chrome::Icon::Search;
        case PaletteIcon::Split:
            return chrome::Icon::Split;
        case PaletteIcon::HorizontalSplit:
            return chrome::Icon::HorizontalSplit;
        case PaletteIcon::Sparkle:
            return chrome::Icon::Sparkle;
        case PaletteIcon::Difference:
            return chrome::Icon::Difference;
        case PaletteIcon::History:
            return chrome::Icon::History;
    }
    return chrome::Icon::Terminal;
}

// The suggestion as shown: at most three lines, the third ending in an ellipsis when more follow.
QStringList aiLines(const QString& suggestion) {
    QStringList lines = suggestion.split(QLatin1Char('\n'));
    if (lines.size() > CommandPalette::kAiMaxLines) {
        lines = lines.mid(0, CommandPalette::kAiMaxLines);
        lines.last() += QChar(0x2026);
    }
    return lines;
}

}  // namespace

// The rows under the field, painted directly: with hundreds of tabs a widget per row would cost
// more than the whole keystroke may take.
class PaletteRows : public QWidget {
  public:
    explicit PaletteRows(CommandPalette* palette) : QWidget(nullptr), _palette(palette) {
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

    // This count is also the index of the AI row, which comes right after the last action.
    int actionCount() const { return int(_palette->_state.filtered().size()); }
    bool hasAiRow() const {
        return _palette->_state.aiLoading() || _palette->_state.aiSuggestion().has_value();
    }
    int aiRowHeight() const {
        const auto& s = _palette->_state;
        if (s.aiLoading() || !s.aiSuggestion()) return CommandPalette::kRowHeight;
        const int lines = int(aiLines(*s.aiSuggestion()).size());
        // The 16 pixels are 8 above and 8 below the text, matching the offset at which paintAiRow
        // starts its first line; a short suggestion still gets a full row.
        return std::max(CommandPalette::kRowHeight, 16 + lines * CommandPalette::kAiLineHeight);
    }
    int contentHeight() const {
        // The extra pixel holds the line that separates the AI row from the actions, so rowRect
        // must shift that row down by the same amount.
        return actionCount() * CommandPalette::kRowHeight + (hasAiRow() ? aiRowHeight() + 1 : 0);
    }
    QRect rowRect(int index) const {
        if (index < actionCount())
            return QRect(0, index * CommandPalette::kRowHeight, width(),
                         CommandPalette::kRowHeight);
        if (index == actionCount() && hasAiRow())
            return QRect(0, actionCount() * CommandPalette::kRowHeight + 1, width(), aiRowHeight());
        // An empty rectangle means that there is no such row; callers test for it instead of
        // checking the index themselves.
        return {};
    }
    int rowAt(const QPoint& p) const {
        const int total = actionCount() + (hasAiRow() ? 1 : 0);
        // The search starts one row before the plain division because the AI row sits a pixel
        // lower and can be taller than kRowHeight, so a point low in it may divide to the index
        // after its own. The separator pixel belongs to no row and gives -1.
        for (int i = std::max(0, p.y() / CommandPalette::kRowHeight - 1); i < total; ++i)
            if (rowRect(i).contains(p)) return i;
        return -1;
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        const int row = rowAt(event->position().toPoint());
        if (row >= 0) _palette->_clickRow(row);
        event->accept();
    }

    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& s = _palette->_state;
        const int first = std::max(0, event->rect().top() / CommandPalette::kRowHeight);
        // Only the actions touched by the update rectangle are painted. With no actions the last
        // index is -1 and the loop does not run.
        const int last =
            std::min(actionCount() - 1, event->rect().bottom() / CommandPalette::kRowHeight);
        const QFont category = chrome::uiFont(11);
        const QFont label = chrome::uiFont(13);
        const QFont badge = chrome::monoFont(10);
        for (int i = first; i <= last; ++i) {
            const palette::PaletteAction& a = s.filtered()[size_t(i)];
            const QRect r = rowRect(i);
            const bool selected = i == s.selectedIndex();
            if (selected) p.fillRect(r, chrome::withOpacity(chrome::kAccent, 0.18));
            chrome::paintIcon(p, QRectF(r.left() + 14, r.top() + 10, 20, 20), glyph(a.icon), 18,
                              selected ? QColor::fromRgba(chrome::kAccent)
                                       : QColor::fromRgba(chrome::kStatusText));
            int x = r.left() + 46;
            p.setFont(category);
            p.setPen(QColor::fromRgba(chrome::kDimGrey));
            // The width is measured with the painter's current font, so the category font has to
            // be set before this; the label then starts 10 pixels after the text.
            const int catWidth = p.fontMetrics().horizontalAdvance(a.category);
            p.drawText(QRect(x, r.top(), catWidth, r.height()), Qt::AlignVCenter, a.category);
            x += catWidth + 10;
            // The right edge of the label's space; a shortcut badge moves it left so that the
            // label is elided before it reaches the badge.
            int right = r.right() - 12;
            if (a.shortcut) {
                const QString shortcut = chrome::shortcutLabel(*a.shortcut);
                p.setFont(badge);
                const int w = p.fontMetrics().horizontalAdvance(shortcut) + 12;
                const QRect b(right - w, r.top() + 10, w, 20);
                p.setPen(Qt::NoPen);
                p.setBrush(chrome::whiteAlpha(0.08));
                p.drawRoundedRect(b, 4, 4);
                p.setPen(QColor::fromRgba(chrome::kStatusText));
                p.drawText(b, Qt::AlignCenter, shortcut);
                right = b.left() - 8;
            }
            p.setFont(label);
            p.setPen(selected ? QColor(Qt::white) : chrome::whiteAlpha(0.8));
            const QString text =
                p.fontMetrics().elidedText(a.label, Qt::ElideRight, std::max(0, right - x));
            p.drawText(QRect(x, r.top(), right - x, r.height()), Qt::AlignVCenter, text);
        }
        if (hasAiRow()) paintAiRow(p);
    }

  private:
    void paintAiRow(QPainter& p) {
        const auto& s = _palette->_state;
        const QRect r = rowRect(actionCount());
        const bool highlighted = s.aiRowHighlighted();
        const QColor accent = QColor::fromRgba(chrome::kAccent);
        if (s.aiLoading()) {
            // Spinner: an arc turning with the palette's timer.
            p.setPen(QPen(accent, 2));
            p.setBrush(Qt::NoBrush);
            // Angles are in sixteenths of a degree and positive ones run counter-clockwise, so the
            // negated start turns the three-quarter arc clockwise: a spinner angle of 30 starts at
            // -480.
            p.drawArc(QRectF(r.left() + 16, r.top() + 12, 16, 16), -_palette->_spinnerAngle * 16,
                      270 * 16);
        } else {
            p.setPen(chrome::whiteAlpha(0.1));
            // Drawn in the pixel just above the row, which contentHeight and rowRect keep free.
            p.drawLine(r.left(), r.top() - 1, r.right(), r.top() - 1);
            if (highlighted) p.fillRect(r, chrome::withOpacity(chrome::kAccent, 0.18));
            chrome::paintIcon(p, QRectF(r.left() + 14, r.top() + 10, 20, 20), chrome::Icon::Sparkle,
                              18, accent);
        }
        // The "AI" tag.
        p.setFont(chrome::uiFont(10));
        const QRect tag(r.left() + 46, r.top() + 11, 24, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(chrome::withOpacity(chrome::kAccent, 0.3));
        p.drawRoundedRect(tag, 4, 4);
        p.setPen(QColor(Qt::white));
        p.drawText(tag, Qt::AlignCenter, QStringLiteral("AI"));
        int x = tag.right() + 10;
        if (s.aiLoading()) {
            QFont italic = chrome::uiFont(13);
            italic.setItalic(true);
            p.setFont(italic);
            p.setPen(chrome::whiteAlpha(0.6));
            p.drawText(QRect(x, r.top(), r.right() - x, kRow()), Qt::AlignVCenter,
                       QStringLiteral("Thinking..."));
            // Must leave here while loading, since there may be no suggestion yet and the code
            // below dereferences it.
            return;
        }
        p.setFont(chrome::monoFont(10));
        const QString hint = _palette->aiRowHint();
        // Risk is recognised by comparing the text, so this literal has to stay identical to the
        // one aiRowHint returns when there is no reason.
        const bool risky = hint != QLatin1String("Enter to run");
        const int w = p.fontMetrics().horizontalAdvance(hint) + 12;
        const QRect b(r.right() - 12 - w, r.top() + 10, w, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(chrome::whiteAlpha(0.08));
        p.drawRoundedRect(b, 4, 4);
        p.setPen(risky ? QColor::fromRgba(kRiskRed) : QColor::fromRgba(chrome::kStatusText));
        p.drawText(b, Qt::AlignCenter, hint);
        p.setFont(chrome::monoFont(12));
        p.setPen(QColor(Qt::white));
        // Each line stops short of the badge, including those below it, so the lines share one
        // right edge.
        const int textWidth = b.left() - 8 - x;
        int y = r.top() + 8;
        for (const QString& line : aiLines(*s.aiSuggestion())) {
            p.drawText(QRect(x, y, textWidth, CommandPalette::kAiLineHeight), Qt::AlignVCenter,
                       p.fontMetrics().elidedText(line, Qt::ElideRight, textWidth));
            y += CommandPalette::kAiLineHeight;
        }
    }
    static int kRow() { return CommandPalette::kRowHeight; }

    CommandPalette* _palette;
};

CommandPalette::CommandPalette(std::vector<palette::PaletteAction> actions, AiService* aiService,
                               std::function<void()> onClose,
                               std::function<void(const QString&)> onRunCommand, QWidget* parent)
    : QWidget(parent),
      _state(std::move(actions)),
      _aiService(aiService),
      _onClose(std::move(onClose)),
      _onRunCommand(std::move(onRunCommand)) {
    setObjectName(QStringLiteral("commandPalette"));
    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("paletteBox"));
    _panel->setAttribute(Qt::WA_StyledBackground);
    _panel->setStyleSheet(QStringLiteral("#paletteBox { background: %1; border: 1px solid %2;"
                                         " border-radius: 10px; }")
                              .arg(QColor::fromRgba(chrome::kPopupBackground).name(),
                                   QColor::fromRgba(chrome::kDivider).name()));
    auto* column = new QVBoxLayout(_panel);
    // One pixel on each side keeps the children off the panel's border; the size sums in
    // _refreshRows and _layoutPanel count these pixels.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* fieldRow = new QWidget(_panel);
    fieldRow->setFixedHeight(kFieldHeight);
    auto* fieldLayout = new QHBoxLayout(fieldRow);
    fieldLayout->setContentsMargins(14, 0, 14, 0);
    fieldLayout->setSpacing(10);
    auto* magnifier = new QLabel(fieldRow);
    magnifier->setPixmap(chrome::iconPixmap(
        chrome::Icon::Search, 20, QColor::fromRgba(chrome::kStatusText), devicePixelRatioF()));
    fieldLayout->addWidget(magnifier);
    _field = new QLineEdit(fieldRow);
    _field->setPlaceholderText(QStringLiteral("Type a command or ask AI..."));
    _field->setFrame(false);
    _field->setFont(chrome::uiFont(15));
    _field->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: white; border: none; }"));
    fieldLayout->addWidget(_field, 1);
    column->addWidget(fieldRow);

    _divider = new QWidget(_panel);
    _divider->setFixedHeight(1);
    _divider->setAttribute(Qt::WA_StyledBackground);
    _divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,25);"));
    column->addWidget(_divider);

    _rows = new PaletteRows(this);
    _scroll = new QScrollArea(_panel);
    chrome::styleScrollBars(_scroll);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows get an explicit fixed size in _refreshRows, so the scroll area must not stretch
    // them to its viewport.
    _scroll->setWidgetResizable(false);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _scroll->viewport()->setAutoFillBackground(false);
    // The rows are created without a parent; the scroll area takes ownership of them here.
    _scroll->setWidget(_rows);
    column->addWidget(_scroll, 1);

    _spinner = new QTimer(this);
    _spinner->setInterval(50);
    connect(_spinner, &QTimer::timeout, this, [this] {
        // A step of 30 degrees every 50 ms makes a full turn in 600 ms. Only the AI row is
        // repainted, found at the index after the last action.
        _spinnerAngle = (_spinnerAngle + 30) % 360;
        _rows->update(_rows->rowRect(_rows->actionCount()));
    });

    // Request times are all measured on this clock, so it has to run before the first text change
    // or timer tick reads it.
    _clock.start();
    _aiTimer = new QTimer(this);
    _aiTimer->setSingleShot(true);
    connect(_aiTimer, &QTimer::timeout, this, [this] {
        // When the scheduler hands over no request at this tick, the timer is set again from its
        // current due time, or stopped if nothing is waiting.
        if (const auto request = _aiQuery.takeDue(_clock.elapsed()))
            _askAi(*request);
        else
            _scheduleAi();
    });

    // The palette sees the field's key presses before the field does, which lets it take Enter,
    // Escape and the arrows for itself.
    _field->installEventFilter(this);
    connect(_field, &QLineEdit::textChanged, this, &CommandPalette::_onChanged);
    _refreshRows();
    setFocusProxy(_field);
    new PanelKeyboard(this, _field, [this] { _close(); });
}

CommandPalette::~CommandPalette() = default;

void CommandPalette::setActions(std::vector<palette::PaletteAction> actions) {
    _state.setActions(std::move(actions));
}

int CommandPalette::rowCount() const {
    return _rows->actionCount() + (_rows->hasAiRow() ? 1 : 0);
}

QRect CommandPalette::rowRect(int index) const {
    const QRect r = _rows->rowRect(index);
    if (r.isEmpty()) return {};
    // Mapped into the palette's coordinates, so the result moves with the scroll position and may
    // lie outside the visible part of the panel.
    return QRect(_rows->mapTo(this, r.topLeft()), r.size());
}

// Each change of the text abandons the request in flight; a qualifying text is asked for once
// it has stayed 400 ms, and only the answer for the text now in the field is shown.
void CommandPalette::_onChanged(const QString& text) {
    // changeText has to come first in this chain: it updates the filtered list even without an AI
    // service, and shouldAskAi then reads the new number of matches.
    const bool qualifies =
        _state.changeText(text) && _aiService &&
        palette::shouldAskAi(text, int(_state.filtered().size()), _aiService->hasKey());
    if (_aiQuery.textChanged(text, qualifies, _clock.elapsed())) _abandonAiRequest();
    _scheduleAi();
    // The loading flag is copied from the scheduler before the refresh, because it decides whether
    // the AI row exists and whether the spinner runs.
    _state.setAiLoading(_aiQuery.loading());
    _refreshRows();
}

void CommandPalette::_scheduleAi() {
    // Starting a running timer restarts it, so one timer follows the latest due time. With 400 due
    // and the clock at 150 it waits 250 ms; an overdue time is clamped to 0 and fires on the next
    // pass of the event loop.
    if (const std::optional<qint64> due = _aiQuery.dueAt())
        _aiTimer->start(int(std::max<qint64>(0, *due - _clock.elapsed())));
    else
        _aiTimer->stop();
}

void CommandPalette::_askAi(const palette::AiQueryScheduler::Request& request) {
    if (_closed || !_aiService) return;
    // Owned by the service, so that a request still in flight when the palette closes ends on
    // its own (its answer is dropped then).
    _aiRequest = new QObject(_aiService);
    // The callback holds guarded pointers, since either the context or the palette can be
    // destroyed before the answer comes.
    QPointer<QObject> context = _aiRequest;
    QPointer<CommandPalette> self(this);
    _aiService->suggest(
        request.text, {},
        [self, context, id = request.id](std::optional<QString> answer) {
            // Deleted later rather than at once, because the service was given this object as the
            // context of the callback now running. It happens before the checks below so that a
            // dropped answer also releases it.
            if (context) context->deleteLater();
            // Dropped once the palette is closed, whether or not it is deleted yet, and when it
            // answers a text no longer in the field.
            if (!self || self->_closed || !self->_aiQuery.answerArrived(id)) return;
            // A command that could show one thing and run another is no suggestion.
            if (answer && agent::holdsControlCharacters(*answer)) answer.reset();
            // A missing or rejected answer is passed on as well, so the state learns that this
            // request has ended.
            self->_state.applyAiAnswer(answer);
            self->_refreshRows();
        },
        context);
}

void CommandPalette::_abandonAiRequest() {
    // Deleting null does nothing, so this may be called when the request object is already gone.
    delete _aiRequest.data();
}

void CommandPalette::_close() {
    if (_closed) return;
    // Set before the callback so that a nested call returns at once. The timers are stopped first
    // and the callback comes last because it may destroy the palette; no member may be touched
    // after it.
    _closed = true;
    _aiQuery.stop();
    _aiTimer->stop();
    _spinner->stop();
    if (_onClose) _onClose();
}

void CommandPalette::runSelected() {
    if (_closed) return;
    if (_state.selectsAction()) {
        // The window may discard the palette while closing it: keep what to run.
        const std::function<void()> action =
            _state.filtered()[size_t(_state.selectedIndex())].action;
        _close();
        if (action) action();
        return;
    }
    // With no action selected, Enter goes to the suggestion; if there is none either, the palette
    // stays open.
    if (_state.aiSuggestion()) runAiSuggestion();
}

QString CommandPalette::aiRowHint() const {
    // The reason is sought for the command that chooseAiCommand picks, the same one
    // runAiSuggestion would run, and not for the whole suggestion text. With no riskReason
    // callback set, the plain hint is shown.
    const QString reason = riskReason && _state.aiSuggestion()
                               ? riskReason(palette::chooseAiCommand(*_state.aiSuggestion()))
                               : QString();
    return reason.isEmpty() ? QStringLiteral("Enter to run") : QStringLiteral("\u26A0 ") + reason;
}

void CommandPalette::runAiSuggestion() {
    if (_closed || !_state.aiSuggestion()) return;
    // The command and the callback are copied to locals because _close may destroy the palette
    // along with its members.
    const QString command = palette::chooseAiCommand(*_state.aiSuggestion());
    const auto run = _onRunCommand;
    _close();
    if (run) run(command);
}

void CommandPalette::_clickRow(int index) {
    if (index < _rows->actionCount()) {
        _state.select(index);
        runSelected();
    } else if (!_state.aiLoading() && _state.aiSuggestion()) {
        runAiSuggestion();
    }
}

void CommandPalette::_refreshRows() {
    // Starting only an idle spinner matters: restarting it at each key press would put off its
    // next tick and make the arc stall during fast typing.
    if (_state.aiLoading() && !_closed) {
        if (!_spinner->isActive()) _spinner->start();
    } else {
        _spinner->stop();
    }
    // Rows that scroll leave room for the scroll bar, so that it never covers the badges.
    const int content = _rows->contentHeight();
    // The 3 pixels are the divider and the panel's top and bottom border, the same sum
    // _layoutPanel uses; the two must agree or the bar's space would be reserved at the wrong
    // height.
    const bool scrolls = kFieldHeight + 3 + content > kPanelMaxHeight;
    const int bar = scrolls ? _scroll->verticalScrollBar()->sizeHint().width() : 0;
    // The width leaves out the two border pixels and any scroll bar; the height is kept at 1 or
    // more so that an empty list still has a valid size.
    _rows->setFixedSize(kPanelWidth - 2 - bar, std::max(1, content));
    // The panel has to take its new height before the scrolling below, which works from the size
    // of the viewport.
    _layoutPanel();
    const QRect selected = _rows->rowRect(_state.selectedIndex());
    // The margin is measured from the row's centre, so half the height plus one keeps the whole
    // row in view: a row 40 pixels high gets 21 on either side. An empty rectangle means nothing
    // is selected and the position stays.
    if (!selected.isEmpty())
        _scroll->ensureVisible(0, selected.center().y(), 0, selected.height() / 2 + 1);
    _rows->update();
}

void CommandPalette::_layoutPanel() {
    const int content = _rows->contentHeight();
    _divider->setVisible(content > 0);
    _scroll->setVisible(content > 0);
    // Without rows the divider is hidden too, leaving the field and two border pixels; otherwise
    // the panel grows with its rows up to kPanelMaxHeight and the rest scrolls.
    const int height =
        content > 0 ? std::min(kPanelMaxHeight, kFieldHeight + 3 + content) : kFieldHeight + 2;
    _panel->setGeometry((width() - kPanelWidth) / 2, kPanelTop, kPanelWidth, height);
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Escape:
                _close();
                // Returning true keeps the key from the field; keys not listed here fall through
                // and edit the text as usual.
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                runSelected();
                return true;
            case Qt::Key_Down:
                _state.moveDown();
                // The refresh also scrolls the newly selected row into view.
                _refreshRows();
                return true;
            case Qt::Key_Up:
                _state.moveUp();
                _refreshRows();
                return true;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CommandPalette::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Black at 128 of 255 dims the window behind the panel to about half.
    p.fillRect(rect(), QColor(0, 0, 0, 128));
}

void CommandPalette::mousePressEvent(QMouseEvent* event) {
    if (!_panel->geometry().contains(event->position().toPoint())) _close();
    // Accepted in either case, so that a press on the dimmed area or the panel is not passed up to
    // the parent widget.
    event->accept();
}

void CommandPalette::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the panel's position depends on the palette's width; the rows are sized from
    // kPanelWidth and need no refresh.
    _layoutPanel();
}

void CommandPalette::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus is asked for each time the palette is shown, so typing reaches the field without a
    // click.
    _field->setFocus(Qt::OtherFocusReason);
}

}  // namespace pellwyn::panels
