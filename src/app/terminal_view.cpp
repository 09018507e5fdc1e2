#include "app/terminal_view.h"

#include <QApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/chrome/key_bindings.h"  // the modifier names
#include "app/render/background_painter.h"
#include "app/render/cell_palette.h"
#include "app/render/cursor_painter.h"
#include "app/render/decoration_painter.h"
#include "app/render/text_painter.h"
#include "app/tab/key_router.h"
#include "app/terminal_session.h"
#include "app/theme.h"
#include "core/terminal/char_width.h"

namespace pellwyn {

using chrome::kCommandModifier, chrome::kControlModifier;

TerminalView::TerminalView(TerminalSession* session, QWidget* parent)
    : QWidget(parent), _data(session) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Dead keys, compose sequences and CJK input methods deliver their text as input-method
    // events; the composition in progress shows at the cursor.
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    setMouseTracking(true);
    _tapTimer.setSingleShot(true);
    connect(&_tapTimer, &QTimer::timeout, this, [this] {
        if (onTap) onTap(_tapCell);
    });
    setAutoFillBackground(false);

    _blinkTimer.setInterval(500);  // on half a second, off half a second
    connect(&_blinkTimer, &QTimer::timeout, this, [this] {
        _blinkShown = !_blinkShown;
        update();
    });
    _cursorBlinkTimer.setInterval(500);
    connect(&_cursorBlinkTimer, &QTimer::timeout, this, [this] {
        _cursorBlinkShown = !_cursorBlinkShown;
        update();
    });
    connect(_data, &TerminalSession::gridColumnsSwitched, this, &TerminalView::_onColumnsSwitched);
    _syncTimer.setSingleShot(true);
    _syncTimer.setInterval(kSyncTimeoutMs);
    connect(&_syncTimer, &QTimer::timeout, this, [this] { scheduleRepaint(); });
    _frameTimer.setSingleShot(true);
    _frameTimer.setTimerType(Qt::PreciseTimer);  // the views' frames fall on the same ticks
    connect(&_frameTimer, &QTimer::timeout, this, [this] { update(); });
    connect(_data, &TerminalSession::screenChanged, this, &TerminalView::_onScreenChanged);
    _updateFont();
}

void TerminalView::setFontSize(double points) {
    if (points == _fontSize) return;
    _fontSize = points;
    _updateFont();
    _updateGrid();
    update();
}

void TerminalView::_updateFont() {
    _fonts.load(_fontSize, logicalDpiY());
    const render::CellMetrics& m = _fonts.metrics();
    _cellWidth = m.cellWidth;
    _cellHeight = m.cellHeight;
    _baseline = m.baseline;
}

QSize TerminalView::gridForSize(QSize pixels) const {
    const int cols = int((pixels.width() - 2 * kMargin) / _cellWidth);
    const int rows = (pixels.height() - 2 * kMargin) / _cellHeight;
    return {std::max(1, cols), std::max(1, rows)};
}

void TerminalView::_updateGrid() {
    if (!_data->terminal()) return;
    const QSize grid = gridForSize(size());
    auto& t = *_data->terminal();
    if (_pendingColumns > 0) {
        // The window is being resized for a switch between 80 and 132 columns: sizes on the way
        // (a quick switch there and back brings both) would reflow the screen for nothing.
        if (grid.width() != _pendingColumns && _pendingSince.elapsed() < 1000) return;
        _pendingColumns = 0;
    }
    if (grid.width() != t.columns() || grid.height() != t.rows()) {
        _data->resize(grid.width(), grid.height());
        _setScrollOffset(_scrollOffset);
    }
    _updateWindowMetrics();
}

void TerminalView::_updateWindowMetrics() {
    // What programs are told of the window's pixels (CSI 13 / 14 / 15 / 16 / 19 t).
    if (!_data->terminal()) return;
    term::WindowMetrics m;
    m.cellWidth = int(std::lround(_cellWidth));
    m.cellHeight = _cellHeight;
    const QPoint text = mapToGlobal(QPoint(kMargin, kMargin));
    m.textX = text.x();
    m.textY = text.y();
    const QWidget* top = window();
    const QRect frame = top ? top->frameGeometry() : geometry();
    m.windowX = frame.x();
    m.windowY = frame.y();
    m.windowWidth = top ? top->width() : width();
    m.windowHeight = top ? top->height() : height();
    if (const QScreen* s = screen()) {
        m.screenWidth = s->geometry().width();
        m.screenHeight = s->geometry().height();
    }
    _data->terminal()->setWindowMetrics(m);
}

void TerminalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _updateGrid();
}

// Moving the window moves the text area without resizing the view: the window's moves are
// watched from the view that is shown in it.
void TerminalView::_watchWindow() {
    QWidget* top = window();  // the view itself when it is a window of its own
    if (top == _watchedWindow) return;
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = top;
    if (top) top->installEventFilter(this);
}

bool TerminalView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watchedWindow && event->type() == QEvent::Move) _updateWindowMetrics();
    return QWidget::eventFilter(watched, event);
}

void TerminalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _watchWindow();
    if (QScreen* s = screen()) {
        const double rate = s->refreshRate();
        if (rate >= 10 && rate <= 1000) _frameIntervalMs = std::max(1, int(1000.0 / rate));
    }
    _updateGrid();
}

int TerminalView::topBufferLine() const {
    const auto& t = *_data->terminal();
    return t.lineCount() - t.rows() - _scrollOffset;
}

void TerminalView::_setScrollOffset(int offset) {
    const auto& t = *_data->terminal();
    const int maxOffset = std::max(0, t.lineCount() - t.rows());
    offset = std::clamp(offset, 0, maxOffset);
    if (offset != _scrollOffset) update();
    _scrollOffset = offset;
    _anchorLine = t.droppedLines() + uint64_t(std::max(0, topBufferLine()));
}

void TerminalView::scrollBy(int lines) {
    _setScrollOffset(_scrollOffset + lines);
}

void TerminalView::scrollToBottom() {
    _setScrollOffset(0);
}

void TerminalView::_onScreenChanged() {
    // The text under the pointer may have moved: the next move finds the link afresh.
    if (_hoveredLink) _setHoveredLink(std::nullopt);
    if (_scrollOffset > 0) {
        // New output: keep showing the same lines (they may have moved up or been dropped).
        const auto& t = *_data->terminal();
        int64_t top = int64_t(_anchorLine) - int64_t(t.droppedLines());
        top = std::max<int64_t>(0, top);
        const int64_t offset = int64_t(t.lineCount()) - t.rows() - top;
        _scrollOffset = int(std::clamp<int64_t>(offset, 0, std::max(0, t.lineCount() - t.rows())));
        if (_scrollOffset == 0) _anchorLine = 0;
    }
    if (_cursorBlinkTimer.isActive()) {
        _cursorBlinkShown = true;
        _cursorBlinkTimer.start();
    }
    // A program that draws its frame as one synchronized update (mode 2026) is shown when the
    // update ends, or after kSyncTimeoutMs should it never end.
    if (_data->terminal() && _data->terminal()->modes().synchronizedOutput) {
        if (!_syncTimer.isActive()) _syncTimer.start();
        return;
    }
    _syncTimer.stop();
    scheduleRepaint();
}

namespace {

// The clock the frames of every view are timed by.
qint64 frameClockMs() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

}  // namespace

qint64 TerminalView::frameDelay(qint64 nowMs, qint64 dueInMs, int frameMs) {
    const qint64 frame = std::max(1, frameMs);
    // A frame painted a little after its tick is due again a little after the next one: a
    // quarter of a frame early still counts as the next tick (or the views would skip one).
    const qint64 earliest = nowMs + dueInMs - frame / 4;
    const qint64 tick = (earliest + frame - 1) / frame * frame;
    return std::max<qint64>(1, tick - nowMs);
}

void TerminalView::scheduleRepaint() {
    if (_frameTimer.isActive()) return;
    // What a key typed here made the program print is shown at once.
    if (_keySinceLastPaint && hasFocus()) {
        update();
        return;
    }
    // At most one frame per display refresh; and when frames are expensive (a flood of glyphs
    // never seen before) painting takes at most a third of the time, the rest goes to parsing.
    const qint64 interval = std::max<qint64>(_frameIntervalMs, 3 * _paintCostMs);
    const qint64 since = _sinceLastPaint.isValid() ? _sinceLastPaint.elapsed() : interval;
    if (since >= interval)
        update();
    else
        _frameTimer.start(int(frameDelay(frameClockMs(), interval - since, _frameIntervalMs)));
}

term::BufferPos TerminalView::cellAt(QPointF pos) const {
    const auto& t = *_data->terminal();
    const QPoint cell = _screenCell(pos);
    const int line = std::clamp(topBufferLine() + cell.y(), 0, std::max(0, t.lineCount() - 1));
    return {line, cell.x()};
}

void TerminalView::_updateBlink(bool blinkOnScreen) {
    // Blinks only while there is blinking text and the window is in use; steady otherwise.
    const bool run = blinkOnScreen && isActiveWindow();
    if (run && !_blinkTimer.isActive()) {
        _blinkShown = true;
        _blinkTimer.start();
    } else if (!run && _blinkTimer.isActive()) {
        _blinkTimer.stop();
        if (!_blinkShown) {
            _blinkShown = true;
            update();
        }
    } else if (!run) {
        _blinkShown = true;
    }
}

void TerminalView::_updateCursorBlink(bool blinking) {
    const bool run = blinking && hasFocus() && isActiveWindow();
    if (run && !_cursorBlinkTimer.isActive()) {
        _cursorBlinkShown = true;
        _cursorBlinkTimer.start();
    } else if (!run) {
        _cursorBlinkTimer.stop();
        _cursorBlinkShown = true;
    }
}

void TerminalView::_onColumnsSwitched(int columns) {
    // The program switched between 80 and 132 columns: the window follows, so that the grid it
    // gives the view is that wide again.
    const int needed = int(std::ceil(columns * _cellWidth)) + 2 * kMargin + 1;
    _pendingColumns = columns;
    _pendingSince.restart();
    QWidget* top = window();
    if (!top || top == this) {
        resize(needed, height());
    } else {
        top->resize(top->width() + needed - width(), top->height());
    }
}

QRect TerminalView::cellRect(double x, int y, int cells) const {
    return _fonts.metrics().cellRect(x, y, cells);
}

// ------------------------------------------------------------------------------------ painting

void TerminalView::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    _sinceLastPaint.restart();
    _keySinceLastPaint = false;
    emit frameDrawn();
    struct CostMeter {
        TerminalView* view;
        ~CostMeter() { view->_paintCostMs = view->_sinceLastPaint.elapsed(); }
    } meter{this};
    QPainter p(this);
    if (!_data->terminal()) {
        p.fillRect(rect(), QColor::fromRgba(theme::terminalColors().background));
        return;
    }
    const auto& t = *_data->terminal();
    const render::CellPalette palette(t, t.modes().reverseScreen);
    p.fillRect(rect(), QColor::fromRgba(palette.defaultColor(palette.reverseScreen())));
    render::Frame frame{t, _fonts, palette};
    frame.margin = kMargin;
    frame.width = width();
    frame.devicePixelRatio = devicePixelRatioF();
    frame.lightStroke = render::lightStrokeFor(_fonts.metrics(), frame.devicePixelRatio);
    frame.fallbackGlyphCache = _fallbackGlyphCache;
    frame.blinkShown = _blinkShown;
    const int top = topBufferLine();
    const int rows = std::min(t.rows(), t.lineCount());
    // Every row's backgrounds before any text, which may reach into the rows above and below.
    const std::function<void(const RowPaint&)> under = [&](const RowPaint& row) {
        render::paintBackground(p, frame, row);
        render::paintSelection(p, frame, row, _data->selection());
    };
    const std::function<void(const RowPaint&)> text = [&](const RowPaint& row) {
        _blinkOnScreen |= render::paintText(p, frame, row);
        _paintHoveredLink(p, row);
    };
    for (int r = 0; r < rows; ++r) render::paintRow(p, frame, r, top + r, under);
    _blinkOnScreen = false;
    for (int r = 0; r < rows; ++r) render::paintRow(p, frame, r, top + r, text);
    _updateBlink(_blinkOnScreen);

    // A blinking cursor is left out every other half second.
    const term::Modes& modes = t.modes();
    const int cursorLine = t.lineCount() - t.rows() + t.cursorRow();
    const int cursorRow = cursorLine - top;
    _updateCursorBlink(modes.cursorBlink && modes.cursorVisible);
    if (modes.cursorVisible && cursorRow >= 0 && cursorRow < rows && _cursorBlinkShown)
        render::paintCursor(p, frame, cursorLine, cursorRow, hasFocus());
    _paintPreedit(p);
}

// ------------------------------------------------------------------------------------ keyboard

bool TerminalView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // Keys the terminal consumes must not trigger the window's shortcuts.
            auto* ke = static_cast<QKeyEvent*>(event);
            if (keyRouter && keyRouter(ke, true)) {
                ke->accept();
                return true;
            }
            break;
        }
        case QEvent::KeyPress: {
            auto* ke = static_cast<QKeyEvent*>(event);
            if (ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab) {
                // Tab belongs to the shell (completion), not to focus navigation.
                keyPressEvent(ke);
                return true;
            }
            break;
        }
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            update();  // blinking starts or stops with the window's activation
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    if (keyRouter && keyRouter(event, false)) {
        event->accept();
        _keySinceLastPaint = true;
    } else
        event->ignore();  // on to the window's bindings
}

void TerminalView::keyReleaseEvent(QKeyEvent* event) {
    if (keyRouter && keyRouter(event, false))
        event->accept();
    else
        event->ignore();
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    _blinkShown = true;
    if (_data->terminal()) {
        _data->sendReport(tab::focusReport(true, _data->terminal()->modes()));
    }
    update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (_data->terminal()) {
        _data->sendReport(tab::focusReport(false, _data->terminal()->modes()));
    }
    update();
}

// ------------------------------------------------------------------------------------ mouse

bool TerminalView::_mouseReporting(Qt::KeyboardModifiers mods) const {
    // Shift keeps the mouse for selection even when the application asked for reports.
    return _data->terminal() &&
           _data->terminal()->modes().mouseTracking != term::MouseTracking::None &&
           !(mods & Qt::ShiftModifier);
}

QPoint TerminalView::_screenCell(QPointF pos) const {
    const auto& t = *_data->terminal();
    return QPoint(std::clamp(int(std::floor((pos.x() - kMargin) / _cellWidth)), 0, t.columns() - 1),
                  std::clamp(int(std::floor((pos.y() - kMargin) / _cellHeight)), 0, t.rows() - 1));
}

bool TerminalView::_sendMouse(term::MouseButton button, term::MouseAction action,
                              QMouseEvent* event) {
    const auto& t = *_data->terminal();
    const QPoint cell = _screenCell(event->position());
    if (action == term::MouseAction::Move && _lastReportedCell == cell) return true;
    _lastReportedCell = cell;
    _data->sendReport(tab::mouseReport(button, action, cell, event->modifiers(), t.modes()));
    return true;
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (_mouseReporting(event->modifiers())) {
        const term::MouseButton b = tab::engineButton(event->button());
        if (b != term::MouseButton::None) {
            _reportedButton = event->button();
            _lastReportedCell = QPoint(-1, -1);
            _sendMouse(b, term::MouseAction::Press, event);
        }
        return;
    }
    if (event->button() != Qt::LeftButton || !_data->selection()) return;
    // A second click: the first one was part of a double click, not a tap.
    _tapTimer.stop();

    // Clicks in quick succession at the same place select a word, then a line.
    const QPointF pos = event->position();
    const bool quick =
        _lastClick.isValid() &&
        _lastClick.elapsed() <= QApplication::styleHints()->mouseDoubleClickInterval() &&
        (pos - _lastClickPos).manhattanLength() <= 6;
    _clickCount = quick ? std::min(_clickCount + 1, 3) : 1;
    _lastClick.restart();
    _lastClickPos = pos;
    _pressPos = pos;
    _selecting = true;
    _dragged = false;
    const term::BufferPos cell = cellAt(pos);
    if (_clickCount == 1) {
        _data->selection()->clear();
    } else {
        _data->selection()->start(
            cell, _clickCount == 2 ? term::Selection::Mode::Word : term::Selection::Mode::Line);
    }
    update();
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    if (_reportedButton != Qt::NoButton || _mouseReporting(event->modifiers())) {
        if (!_data->terminal()) return;
        const auto tracking = _data->terminal()->modes().mouseTracking;
        if (_reportedButton != Qt::NoButton && tracking != term::MouseTracking::Click)
            _sendMouse(tab::engineButton(_reportedButton), term::MouseAction::Move, event);
        else if (_reportedButton == Qt::NoButton && tracking == term::MouseTracking::Any)
            _sendMouse(term::MouseButton::None, term::MouseAction::Move, event);
        return;
    }
    if (event->buttons() == Qt::NoButton) {
        _setHoveredLink(linkAt ? linkAt(cellAt(event->position())) : std::nullopt);
        return;
    }
    if (!_selecting || !(event->buttons() & Qt::LeftButton) || !_data->selection()) return;
    const QPointF pos = event->position();
    if (!_dragged) {
        if (_clickCount == 1 && (pos - _pressPos).manhattanLength() < 3) return;
        _dragged = true;
        if (_clickCount == 1)
            _data->selection()->start(cellAt(_pressPos), term::Selection::Mode::Cell);
    }
    // Dragging past the top or bottom edge scrolls the scrollback.
    if (pos.y() < 0)
        scrollBy(1);
    else if (pos.y() > height())
        scrollBy(-1);
    _data->selection()->extend(cellAt(pos));
    update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (_reportedButton != Qt::NoButton && event->button() == _reportedButton) {
        _sendMouse(tab::engineButton(_reportedButton), term::MouseAction::Release, event);
        _reportedButton = Qt::NoButton;
        return;
    }
    if (_mouseReporting(event->modifiers())) return;
    if (event->button() == Qt::LeftButton) {
        // A press and release on the same cell, close together, however the moves between
        // them were reported.
        const term::BufferPos cell = cellAt(event->position());
        const term::BufferPos pressed = cellAt(_pressPos);
        const bool still = (event->position() - _pressPos).manhattanLength() < 3 &&
                           cell.line == pressed.line && cell.column == pressed.column;
        const bool tap = _selecting && !_dragged && _clickCount == 1 && still;
        const bool selected = _selecting && (_dragged || _clickCount > 1);
        _selecting = false;
        if (tap && onTap) {
            _tapCell = cell;
            _tapTimer.start(QApplication::styleHints()->mouseDoubleClickInterval());
        }
        if (selected && onSelectionMade) onSelectionMade();
    } else if (event->button() == Qt::MiddleButton) {
        if (onMiddleTap) onMiddleTap();
    } else if (event->button() == Qt::RightButton) {
        if (onSecondaryTap)
            onSecondaryTap(cellAt(event->position()), event->globalPosition().toPoint());
    }
}

void TerminalView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    _setHoveredLink(std::nullopt);
}

void TerminalView::_setHoveredLink(std::optional<LinkSpan> link) {
    if (link == _hoveredLink) return;
    _hoveredLink = std::move(link);
    setCursor(_hoveredLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
    setToolTip(_hoveredLink ? _hoveredLink->tooltip : QString());
    update();
}

void TerminalView::_paintHoveredLink(QPainter& p, const RowPaint& r) {
    if (!_hoveredLink || _hoveredLink->line != r.bufferLine) return;
    render::paintLinkUnderline(p, _fonts.metrics(), kMargin, r, _hoveredLink->start,
                               _hoveredLink->end,
                               QColor::fromRgba(theme::terminalColors().foreground));
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    if (!_data->terminal()) return;
    const auto& t = *_data->terminal();
    if (event->angleDelta().x() != 0 && event->angleDelta().y() == 0) {
        // A sideways wheel or tilt: buttons 6 and 7 for a program that reports the mouse.
        _wheelRemainderX += event->angleDelta().x() / 120.0;
        const int sideways = int(_wheelRemainderX);
        if (sideways == 0 || !_mouseReporting(event->modifiers())) return;
        _wheelRemainderX -= sideways;
        const QPoint cell = _screenCell(event->position());
        std::string bytes;
        for (int i = 0; i < std::abs(sideways); ++i)
            bytes += tab::mouseReport(
                sideways > 0 ? term::MouseButton::WheelLeft : term::MouseButton::WheelRight,
                term::MouseAction::Press, cell, event->modifiers(), t.modes());
        _data->sendReport(bytes);
        return;
    }
    _wheelRemainder += event->angleDelta().y() / 120.0;
    const int steps = int(_wheelRemainder);
    if (steps == 0) return;
    _wheelRemainder -= steps;
    const bool up = steps > 0;
    const int count = std::abs(steps);

    if (_mouseReporting(event->modifiers())) {
        const QPoint cell = _screenCell(event->position());
        std::string bytes;
        for (int i = 0; i < count; ++i)
            bytes +=
                tab::mouseReport(up ? term::MouseButton::WheelUp : term::MouseButton::WheelDown,
                                 term::MouseAction::Press, cell, event->modifiers(), t.modes());
        _data->sendReport(bytes);
        return;
    }
    const int lines = count * std::max(1, QApplication::wheelScrollLines());
    if (t.isAlternateScreen()) {
        // Full-screen programs have no scrollback: the wheel becomes arrow keys for them, unless
        // they turned that off (mode 1007).
        if (!t.modes().alternateScroll) return;
        const std::string key =
            term::encodeKey(up ? term::Key::Up : term::Key::Down, 0, {}, t.modes());
        std::string bytes;
        for (int i = 0; i < lines; ++i) bytes += key;
        if (!bytes.empty()) _data->writeToShell(bytes);
        return;
    }
    scrollBy(up ? lines : -lines);
}

// ------------------------------------------------------------------------------ input method

QRect TerminalView::cursorCellRect() const {
    if (!_data->terminal())
        return QRect(kMargin, kMargin, int(std::lround(_cellWidth)), _cellHeight);
    const auto& t = *_data->terminal();
    const int cursorLine = t.lineCount() - t.rows() + t.cursorRow();
    const int row = std::clamp(cursorLine - topBufferLine(), 0, std::max(0, t.rows() - 1));
    const int col = std::clamp(t.cursorColumn(), 0, std::max(0, t.columns() - 1));
    return cellRect(kMargin + col * _cellWidth, kMargin + row * _cellHeight, 1);
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    const QString commit = event->commitString();
    if (!commit.isEmpty()) {
        if (onCommitText) onCommitText(commit);
        scrollToBottom();
    }
    if (_preedit != event->preeditString()) {
        _preedit = event->preeditString();
        update();
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImCursorRectangle:
        case Qt::ImAnchorRectangle: {
            // The composition's own width, so that a candidate window opens beside it.
            QRect r = cursorCellRect();
            if (!_preedit.isEmpty()) r.setWidth(r.width() * std::max(1, int(_preedit.size())));
            return r;
        }
        case Qt::ImFont:
            return _fonts[0].font;
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition:
            return 0;
        case Qt::ImSurroundingText:
        case Qt::ImCurrentSelection:
        case Qt::ImTextBeforeCursor:
        case Qt::ImTextAfterCursor:
            return QString();
        case Qt::ImHints:
            // The shell gets exactly what is typed: no capitals or words guessed for the user.
            return int(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhPreferLatin);
        default:
            return QWidget::inputMethodQuery(query);
    }
}

void TerminalView::_paintPreedit(QPainter& p) {
    const QRect cell = cursorCellRect();
    if (hasFocus() && cell != _lastImCursor) {
        // A candidate window follows the cursor; told only when the cursor moved.
        _lastImCursor = cell;
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    }
    if (_preedit.isEmpty()) return;
    int cells = 0;
    for (const char32_t ch : _preedit.toUcs4()) cells += std::max(1, term::charWidth(ch));
    // Kept inside the view when the cursor is near the right edge.
    QRect box = cellRect(cell.x(), cell.y(), cells);
    if (box.right() > width() - 1) box.moveRight(width() - 1);
    box.moveLeft(std::max(0, box.left()));
    const auto& colors = theme::terminalColors();
    p.fillRect(box, QColor::fromRgba(colors.background));
    p.setFont(_fonts[0].font);
    p.setPen(QColor::fromRgba(colors.foreground));
    p.drawText(QPointF(box.x(), box.y() + _baseline), _preedit);
    // Underlined, as input methods mark text not yet committed.
    p.fillRect(QRect(box.left(), box.bottom() - 1, box.width(), 1),
               QColor::fromRgba(colors.foreground));
}

}  // namespace pellwyn
