#pragma once
// The canvas of one terminal: draws the engine's grid (screen or a scrolled-back window onto the
// scrollback) with the theme's colours and the terminal font, keeps the cell grid in step with the
// widget's size, turns mouse input into selection or mouse reports, and hands key presses to its
// owner's router. Repaints are coalesced: the engine's change notices only mark the view dirty, and
// it paints at most once per display frame, so a flood of output costs parsing, not painting.

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/render/font_set.h"
#include "app/render/row.h"
#include "core/terminal/input_encoder.h"
#include "core/terminal/selection.h"
#include "core/terminal/terminal.h"

namespace pellwyn {

class TerminalSession;

class TerminalView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMargin = 8;  // inner margin on every side, in the background colour

    explicit TerminalView(TerminalSession* session, QWidget* parent = nullptr);

    void setFontSize(double points);
    double fontSize() const { return _fontSize; }
    QSizeF cellSize() const { return {_cellWidth, double(_cellHeight)}; }
    // The grid that fits a widget of this size with the current font.
    QSize gridForSize(QSize pixels) const;

    // Scrollback viewing: the number of lines the view is scrolled back from the bottom.
    int scrollOffset() const { return _scrollOffset; }
    void scrollBy(int lines);  // positive: back into the scrollback
    void scrollToBottom();
    int topBufferLine() const;  // buffer line shown in the first row

    // The buffer cell under a widget position (clamped to the grid).
    term::BufferPos cellAt(QPointF pos) const;

    // Key presses are offered to the router first; it says whether it consumed the key. With
    // dryRun it only says whether it would.
    std::function<bool(QKeyEvent*, bool dryRun)> keyRouter;
    // A primary-button click without a drag on a cell, once no second click has followed within
    // the double-click interval (a double or triple click selects and opens nothing); and a
    // secondary-button release on a cell.
    std::function<void(term::BufferPos)> onTap;
    // A click whose tap waits for the double-click interval to pass.
    bool hasPendingTap() const { return _tapTimer.isActive(); }
    // The link under the pointer, as the owner finds it: the cells it covers on its line and
    // the tooltip to show ("" for none). Hovering one underlines it and shows a pointing hand.
    struct LinkSpan {
        int line = 0;
        int start = 0;   // first column
        int end = 0;     // one past the last column
        QString target;  // what a click opens
        QString tooltip;
        bool operator==(const LinkSpan&) const = default;
    };
    std::function<std::optional<LinkSpan>(term::BufferPos)> linkAt;
    const std::optional<LinkSpan>& hoveredLink() const { return _hoveredLink; }
    std::function<void(term::BufferPos, QPoint globalPos)> onSecondaryTap;
    // Middle-button release (paste the primary selection), and a selection the user just made
    // with the primary button (it becomes the primary selection).
    std::function<void()> onMiddleTap;
    std::function<void()> onSelectionMade;
    // Text an input method committed (a dead-key composition, a CJK conversion): typed input.
    std::function<void(const QString&)> onCommitText;

    // What the input method is composing, shown at the cursor until it is committed.
    const QString& preeditText() const { return _preedit; }
    // The cursor's cell in widget coordinates (where the composition shows).
    QRect cursorCellRect() const;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Off: characters from the fallback fonts are laid out and drawn as text at every repaint
    // (slower; the reference the cached glyphs are checked against). On by default.
    void setFallbackGlyphCache(bool on) {
        _fallbackGlyphCache = on;
        update();
    }

    // Paints now if a frame is due (used after the grid changed).
    void scheduleRepaint();
    // How long a view waits for its next frame, which is due in `dueInMs` (> 0) at `nowMs` on the
    // clock every view shares: to the first tick of that clock, `frameMs` apart, not much before
    // it is due. Views printing at once are so painted in one pass of the window.
    static qint64 frameDelay(qint64 nowMs, qint64 dueInMs, int frameMs);

    // Blinking text is on screen and the window is active: it blinks about once a second.
    bool isBlinking() const { return _blinkTimer.isActive(); }
    bool isCursorBlinking() const { return _cursorBlinkTimer.isActive(); }

  signals:
    // A frame is being drawn. Readers of the engine's state that must not run on every change
    // notice (a flood brings thousands) do their reading here, once per frame.
    void frameDrawn();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

  private:
    void _updateFont();
    void _updateGrid();
    void _onScreenChanged();
    void _paintPreedit(class QPainter& p);
    using RowPaint = render::RowPaint;
    void _paintHoveredLink(class QPainter& p, const RowPaint& row);
    void _setHoveredLink(std::optional<LinkSpan> link);
    // The screen cell (column, row) under a point of the view, clamped to the grid.
    QPoint _screenCell(QPointF pos) const;
    bool _sendMouse(term::MouseButton button, term::MouseAction action, QMouseEvent* event);
    bool _mouseReporting(Qt::KeyboardModifiers mods) const;
    void _setScrollOffset(int offset);
    QRect cellRect(double x, int y, int cells) const;

    TerminalSession* _data;
    double _fontSize = 14;
    render::FontSet _fonts;
    bool _fallbackGlyphCache = true;
    // the viewport's copy of the font's cell metrics
    double _cellWidth = 8;
    int _cellHeight = 16;
    int _baseline = 12;

    int _scrollOffset = 0;
    uint64_t _anchorLine = 0;  // absolute line (dropped + buffer) at the top while scrolled back

    // blinking text: shown while _blinkShown, the timer running only while some is on screen
    QTimer _blinkTimer;
    bool _blinkShown = true;
    bool _blinkOnScreen = false;  // found while drawing the frame
    // a blinking cursor (DECSCUSR, mode 12): runs only while the view has focus in the active
    // window; output and keys show the cursor again at once
    QTimer _cursorBlinkTimer;
    bool _cursorBlinkShown = true;
    void _updateCursorBlink(bool blinking);
    void _updateWindowMetrics();
    // The top-level window whose moves change the position programs are told of.
    QPointer<QWidget> _watchedWindow;
    void _watchWindow();
    void _updateBlink(bool blinkOnScreen);
    void _onColumnsSwitched(int columns);
    int _pendingColumns = 0;  // the width a column switch asked the window for, until it has it
    QElapsedTimer _pendingSince;

    // coalesced painting
    static constexpr int kSyncTimeoutMs = 150;  // the longest a synchronized update is waited for
    QTimer _syncTimer;
    QTimer _frameTimer;
    QElapsedTimer _sinceLastPaint;
    int _frameIntervalMs = 16;
    qint64 _paintCostMs = 0;          // the last frame's painting time
    bool _keySinceLastPaint = false;  // its echo is painted at once, not at the next frame

    // mouse
    bool _selecting = false;
    bool _dragged = false;
    QPointF _pressPos;
    int _clickCount = 0;
    QElapsedTimer _lastClick;
    QPointF _lastClickPos;
    QTimer _tapTimer;  // a single click's tap, held back for the double-click interval
    term::BufferPos _tapCell;
    std::optional<LinkSpan> _hoveredLink;
    Qt::MouseButton _reportedButton = Qt::NoButton;
    QPoint _lastReportedCell{-1, -1};
    double _wheelRemainder = 0;
    double _wheelRemainderX = 0;  // sideways steps not yet sent

    // input method
    QString _preedit;
    QRect _lastImCursor;  // the cursor cell the input method was last told about
};

}  // namespace pellwyn
