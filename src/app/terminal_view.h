#pragma once
// The canvas of one terminal: draws the engine's grid (screen or a scrolled-back window onto the
// scrollback) with the theme's colours and the terminal font, keeps the cell grid in step with the
// widget's size, turns mouse input into selection or mouse reports, and hands key presses to its
// owner's router. Repaints are coalesced: the engine's change notices only mark the view dirty, and
// it paints at most once per display frame, so a flood of output costs parsing, not painting.

#include <QElapsedTimer>
#include <QFont>
#include <QPixmap>
#include <QRawFont>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <unordered_map>

#include "terminal/input_encoder.h"
#include "terminal/selection.h"
#include "terminal/terminal.h"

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
    struct FontVariant {
        QFont font;    // the primary family with all fallbacks, for glyphs it lacks
        QRawFont raw;  // the primary family alone, for the fast path
        std::array<quint32, 128> ascii{};
        std::unordered_map<char32_t, quint32> glyphs;
        quint32 glyph(char32_t ch);
        // Glyphs from the fallback fonts: their advance, and fonts scaled down for those wider
        // than their cells (a scaled font keeps the glyph cache; a scaled painter would not).
        std::unordered_map<char32_t, double> fallbackAdvance;
        std::unordered_map<int, QFont> shrunk;
        double advance(char32_t ch, const QString& text);
        const QFont& shrunkFont(int step);  // step/32 of the size
        // A base character with combining marks: the first family that has all of them.
        std::unordered_map<QString, QFont> clusters;
        const QFont& clusterFont(const QString& cluster);
        std::unordered_map<char32_t, QRawFont> marks;  // for marks the primary family lacks
        const QRawFont& markFont(char32_t mark);
        // A character drawn from the fallback fonts (wide, or missing from the primary family):
        // the glyphs that laying it out in `font` gives, once, placed from the pen's position on
        // the baseline. Drawn as glyph runs, like the primary family's glyphs, so that neither
        // shaping nor font matching runs at a repaint, and the rasterised glyphs come from the
        // paint engine's cache.
        struct LaidOut {
            QRawFont raw;
            QList<quint32> glyphs;
            QList<QPointF> positions;
        };
        std::unordered_map<uint64_t, std::vector<LaidOut>> laidOut;
        const std::vector<LaidOut>& layOut(char32_t ch, int step, const QFont& font);
    };

    void _updateFont();
    void _updateGrid();
    void _onScreenChanged();
    void _paintPreedit(class QPainter& p);
    // One buffer line at a screen row, as the row painters see it.
    struct RowPaint {
        term::LineRef line;
        int bufferLine;
        int cols;  // the cells drawn (half of them on a double-size line)
        int y;     // the row's top
    };
    struct CellColors {
        QRgb fg;
        QRgb bg;
        bool defaultBg;
    };
    using RowPainter = void (TerminalView::*)(class QPainter& p, const RowPaint& row);
    void _paintRow(class QPainter& p, int row, int bufferLine,
                   std::initializer_list<RowPainter> painters);
    void _paintBackground(class QPainter& p, const RowPaint& row);
    void _paintSelection(class QPainter& p, const RowPaint& row);
    void _paintText(class QPainter& p, const RowPaint& row);
    void _paintHoveredLink(class QPainter& p, const RowPaint& row);
    void _setHoveredLink(std::optional<LinkSpan> link);
    CellColors _colorsOf(const term::Cell& cell) const;
    // The screen cell (column, row) under a point of the view, clamped to the grid.
    QPoint _screenCell(QPointF pos) const;
    bool _sendMouse(term::MouseButton button, term::MouseAction action, QMouseEvent* event);
    bool _mouseReporting(Qt::KeyboardModifiers mods) const;
    void _setScrollOffset(int offset);
    QRgb _resolve(term::Color color, bool foreground) const;
    QRgb _defaultColor(bool foreground) const;  // the default fore- or background
    QRect cellRect(double x, int y, int cells) const;

    TerminalSession* _data;
    double _fontSize = 14;
    std::array<FontVariant, 4> _fonts;  // regular, bold, italic, bold italic
    bool _fallbackGlyphCache = true;
    double _cellWidth = 8;
    int _cellHeight = 16;
    int _baseline = 12;
    double _fontPixelSize = 16;
    int _boxStroke() const;  // light box-drawing lines, in device pixels

    int _scrollOffset = 0;
    uint64_t _anchorLine = 0;  // absolute line (dropped + buffer) at the top while scrolled back

    // blinking text: shown while _blinkShown, the timer running only while some is on screen
    QTimer _blinkTimer;
    bool _blinkShown = true;
    bool _blinkOnScreen = false;  // found while drawing the frame
    bool _reverseScreen = false;  // DECSCNM, as of the frame being drawn
    // a blinking cursor (DECSCUSR, mode 12): runs only while the view has focus in the active
    // window; output and keys show the cursor again at once
    QTimer _cursorBlinkTimer;
    bool _cursorBlinkShown = true;
    void _updateCursorBlink(bool blinking);
    void _updateWindowMetrics();
    void _updateBlink(bool blinkOnScreen);
    void _paintUnderline(class QPainter& p, uint16_t attrs, double x, double width, int y,
                         int baseline, const QColor& color);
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
    // Colour emoji drawn once per character and colour: their fonts are bitmaps that would
    // otherwise be decoded and scaled again at every frame.
    std::unordered_map<uint64_t, QPixmap> _emoji;
    const QPixmap& _emojiPixmap(char32_t ch, int variant, QRgb color, const QString& text,
                                double width);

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
