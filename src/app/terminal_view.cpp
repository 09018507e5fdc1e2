#include "terminal_view.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyleHints>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "box_drawing.h"
#include "chrome/key_bindings.h"  // the modifier names
#include "tab/key_router.h"
#include "terminal/char_width.h"
#include "terminal_session.h"
#include "theme.h"

namespace pellwyn {

namespace {

constexpr double kLineHeight = 1.0;  // row height as a multiple of the font's line spacing

QRgb blend(QRgb a, QRgb b, double t) {
    auto mix = [t](int x, int y) { return int(std::lround(x * (1 - t) + y * t)); };
    return qRgb(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b)));
}

QString fromUcs4(char32_t ch) {
    const char32_t buf[1] = {ch};
    return QString::fromUcs4(buf, 1);
}

}  // namespace

quint32 TerminalView::FontVariant::glyph(char32_t ch) {
    if (ch < 128) return ascii[ch];
    auto it = glyphs.find(ch);
    if (it != glyphs.end()) return it->second;
    quint32 index = 0;
    if (raw.isValid()) {
        const QString s = fromUcs4(ch);
        QList<quint32> found = raw.glyphIndexesForString(s);
        if (found.size() == 1) index = found[0];
    }
    if (glyphs.size() > 4096) glyphs.clear();  // bounded: a stream of random code points
    glyphs.emplace(ch, index);
    return index;
}

double TerminalView::FontVariant::advance(char32_t ch, const QString& text) {
    auto it = fallbackAdvance.find(ch);
    if (it != fallbackAdvance.end()) return it->second;
    const double a = QFontMetricsF(font).horizontalAdvance(text);
    if (fallbackAdvance.size() > 4096) fallbackAdvance.clear();
    fallbackAdvance.emplace(ch, a);
    return a;
}

const QFont& TerminalView::FontVariant::clusterFont(const QString& cluster) {
    auto it = clusters.find(cluster);
    if (it != clusters.end()) return it->second;
    if (clusters.size() > 256) clusters.clear();
    auto coversAll = [&](const QRawFont& r) {
        if (!r.isValid()) return false;
        for (uint cp : cluster.toUcs4())
            if (!r.supportsCharacter(cp)) return false;
        return true;
    };
    // Marks taken from another font than their base are placed after it instead of on it.
    QFont chosen = font;
    if (!coversAll(raw)) {
        for (const QString& family : theme::terminalFontFamilies()) {
            QFont f = font;
            f.setFamilies({family});
            const QRawFont r = QRawFont::fromFont(f);
            if (coversAll(r)) {
                chosen.setFamilies({r.familyName()});  // the font the name resolves to
                break;
            }
        }
    }
    return clusters.emplace(cluster, chosen).first->second;
}

const QRawFont& TerminalView::FontVariant::markFont(char32_t mark) {
    auto it = marks.find(mark);
    if (it != marks.end()) return it->second;
    if (marks.size() > 256) marks.clear();
    return marks.emplace(mark, QRawFont::fromFont(clusterFont(fromUcs4(mark)))).first->second;
}

const std::vector<TerminalView::FontVariant::LaidOut>& TerminalView::FontVariant::layOut(
    char32_t ch, int step, const QFont& with) {
    const uint64_t key = (uint64_t(ch) << 8) | uint64_t(step & 0xFF);
    auto it = laidOut.find(key);
    if (it != laidOut.end()) return it->second;
    if (laidOut.size() > 4096) laidOut.clear();  // bounded: a stream of random code points
    // The same layout that drawing the character as text performs, done once.
    QTextLayout layout(fromUcs4(ch), with);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    std::vector<LaidOut> runs;
    if (line.isValid()) {
        line.setPosition(QPointF(0, 0));
        const double ascent = line.ascent();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            LaidOut out{run.rawFont(), run.glyphIndexes(), run.positions()};
            for (QPointF& pos : out.positions) pos.ry() -= ascent;
            runs.push_back(std::move(out));
        }
    }
    return laidOut.emplace(key, std::move(runs)).first->second;
}

const QFont& TerminalView::FontVariant::shrunkFont(int step) {
    auto it = shrunk.find(step);
    if (it != shrunk.end()) return it->second;
    QFont f = font;
    f.setPointSizeF(font.pointSizeF() * step / 32.0);
    return shrunk.emplace(step, f).first->second;
}

const QPixmap& TerminalView::_emojiPixmap(char32_t ch, int variant, QRgb color, const QString& text,
                                          double width) {
    const uint64_t key = (uint64_t(ch) << 32) | (uint64_t(variant) << 24) | (color & 0xFFFFFF);
    auto it = _emoji.find(key);
    if (it != _emoji.end()) return it->second;
    if (_emoji.size() > 512) _emoji.clear();
    // Half a row of room above and below: the glyph may be taller than the row.
    const qreal dpr = devicePixelRatioF();
    QPixmap pm(QSize(int(std::ceil(width)), _cellHeight * 2) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        QPainter pp(&pm);
        FontVariant& font = _fonts[size_t(variant)];
        const double advance = font.advance(ch, text);
        pp.setFont(advance > width * 1.05 ? font.shrunkFont(std::max(1, int(32 * width / advance)))
                                          : font.font);
        pp.setPen(QColor::fromRgb(color));
        pp.drawText(QPointF(0, _cellHeight / 2 + _baseline), text);
    }
    return _emoji.emplace(key, std::move(pm)).first->second;
}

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
    const QStringList families = theme::terminalFontFamilies();
    for (int i = 0; i < 4; ++i) {
        FontVariant& v = _fonts[size_t(i)];
        QFont f;
        f.setFamilies(families);
        f.setPointSizeF(_fontSize);
        f.setStyleHint(QFont::Monospace, QFont::PreferDefault);
        f.setFixedPitch(true);
        f.setKerning(false);
        f.setBold(i & 1);
        f.setItalic(i & 2);
        v.font = f;
        v.raw = QRawFont::fromFont(f);
        v.glyphs.clear();
        v.fallbackAdvance.clear();
        _emoji.clear();
        v.shrunk.clear();
        v.laidOut.clear();
        v.clusters.clear();
        v.marks.clear();
        v.ascii.fill(0);
        if (v.raw.isValid()) {
            QString printable;
            for (int c = 32; c < 127; ++c) printable.append(QChar(c));
            const QList<quint32> idx = v.raw.glyphIndexesForString(printable);
            for (int c = 32; c < 127 && c - 32 < idx.size(); ++c) v.ascii[size_t(c)] = idx[c - 32];
        }
    }
    const QRawFont& raw = _fonts[0].raw;
    double pixelSize = _fontSize * logicalDpiY() / 72.0;
    double ascent = pixelSize * 0.8, descent = pixelSize * 0.2;
    _cellWidth = QFontMetricsF(_fonts[0].font).horizontalAdvance(QLatin1Char('M'));
    if (raw.isValid()) {
        pixelSize = raw.pixelSize();
        ascent = raw.ascent();
        descent = raw.descent();
        const quint32 m = _fonts[0].ascii['M'];
        const QList<QPointF> adv = raw.advancesForGlyphIndexes(QList<quint32>{m});
        if (!adv.isEmpty() && adv[0].x() > 0) _cellWidth = adv[0].x();
    }
    _cellWidth = std::max(1.0, _cellWidth);
    // A row is the font's single line spacing: ascent, descent and leading, rounded up to whole
    // pixels, so that no glyph (accents above capitals, marks below) reaches into its
    // neighbours. The baseline sits below the ascent with the leading split above and below.
    _fontPixelSize = pixelSize;
    const double leading = raw.isValid() ? std::max(0.0, raw.leading()) : 0.0;
    const double spacing = (ascent + descent + leading) * kLineHeight;
    _cellHeight = std::max(1, int(std::ceil(spacing - 1e-6)));
    const double extra = _cellHeight - ascent - descent;
    _baseline = std::clamp(
        int(std::lround(ascent + extra / 2)), int(std::ceil(ascent - 1e-6)),
        std::max(int(std::ceil(ascent - 1e-6)), _cellHeight - int(std::ceil(descent - 1e-6))));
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

void TerminalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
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

QRgb TerminalView::_resolve(term::Color color, bool foreground) const {
    const auto& t = *_data->terminal();
    if (term::isIndexed(color)) {
        // A colour the program redefined (OSC 4) takes the theme's place.
        if (const auto rgb = t.paletteOverride(term::colorIndex(color))) return 0xFF000000u | *rgb;
        return theme::indexedColor(term::colorIndex(color));
    }
    if (term::isRgb(color)) return 0xFF000000u | term::colorRgb(color);
    // A reversed screen swaps the default colours.
    return _defaultColor(foreground != _reverseScreen);
}

QRgb TerminalView::_defaultColor(bool foreground) const {
    const auto& colors = theme::terminalColors();
    const auto& t = *_data->terminal();
    const int which = foreground ? term::kDynamicForeground : term::kDynamicBackground;
    if (const auto rgb = t.dynamicColorOverride(which)) return 0xFF000000u | *rgb;  // OSC 10 / 11
    return foreground ? colors.foreground : colors.background;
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

int TerminalView::_boxStroke() const {
    return boxLightStroke(_fontPixelSize, devicePixelRatioF());
}

QRect TerminalView::cellRect(double x, int y, int cells) const {
    // Rounded the same way for neighbours, so that cells meet without gaps or overlaps.
    const int left = int(std::lround(x));
    const int right = int(std::lround(x + cells * _cellWidth));
    return QRect(left, y, std::max(1, right - left), _cellHeight);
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
    const auto& colors = theme::terminalColors();
    QPainter p(this);
    _reverseScreen = _data->terminal() && _data->terminal()->modes().reverseScreen;
    if (!_data->terminal()) {
        p.fillRect(rect(), QColor::fromRgba(colors.background));
        return;
    }
    p.fillRect(rect(), QColor::fromRgba(_defaultColor(_reverseScreen)));
    const auto& t = *_data->terminal();
    const int top = topBufferLine();
    const int rows = std::min(t.rows(), t.lineCount());
    for (int r = 0; r < rows; ++r)
        _paintRow(p, r, top + r, {&TerminalView::_paintBackground, &TerminalView::_paintSelection});
    _blinkOnScreen = false;
    for (int r = 0; r < rows; ++r)
        _paintRow(p, r, top + r, {&TerminalView::_paintText, &TerminalView::_paintHoveredLink});
    _updateBlink(_blinkOnScreen);

    // The cursor in the shape the program chose: a block (filled while the view has focus,
    // outlined otherwise), an underline or a bar; a blinking one is left out every other half
    // second.
    const term::Modes& modes = t.modes();
    const int cursorLine = t.lineCount() - t.rows() + t.cursorRow();
    const int cursorRow = cursorLine - top;
    _updateCursorBlink(modes.cursorBlink && modes.cursorVisible);
    if (modes.cursorVisible && cursorRow >= 0 && cursorRow < rows && _cursorBlinkShown) {
        const int col = std::clamp(t.cursorColumn(), 0, t.columns() - 1);
        const term::LineRef line = t.line(cursorLine);
        const term::Cell* cell = col < line.columns ? &line.cells[col] : nullptr;
        const bool wide = cell && (cell->attrs & term::kWideLead);
        const int scale = line.size == term::LineSize::Single ? 1 : 2;
        const QRect box = cellRect(kMargin + scale * col * _cellWidth,
                                   kMargin + cursorRow * _cellHeight, scale * (wide ? 2 : 1));
        // On a reversed screen the cursor takes the normal background colour, as the text does.
        const QColor cursorColor =
            QColor::fromRgba(_reverseScreen ? _defaultColor(false)
                             : t.dynamicColorOverride(term::kDynamicCursor)
                                 ? 0xFF000000u | *t.dynamicColorOverride(term::kDynamicCursor)
                                 : colors.cursor);
        if (modes.cursorShape != term::CursorShape::Block) {
            const int thickness = std::max(2, _boxStroke());
            p.fillRect(
                modes.cursorShape == term::CursorShape::Underline
                    ? QRect(box.left(), box.bottom() - thickness + 1, box.width(), thickness)
                    : QRect(box.left(), box.top(), std::min(thickness, box.width()), box.height()),
                cursorColor);
        } else if (hasFocus()) {
            p.fillRect(box, cursorColor);
            if (cell && cell->ch > ' ' && !(cell->attrs & term::kHidden)) {
                // The character under a filled cursor shows in the cell's background colour.
                QRgb bg = _resolve(cell->bg, false);
                if (cell->attrs & term::kInverse) bg = _resolve(cell->fg, true);
                const bool drawn =
                    isBoxCharacter(cell->ch) &&
                    drawBoxCharacter(p, cell->ch, box, QColor::fromRgb(bg), _boxStroke());
                if (!drawn) {
                    const int variant = ((cell->attrs & term::kBold) ? 1 : 0) |
                                        ((cell->attrs & term::kItalic) ? 2 : 0);
                    QString s = fromUcs4(cell->ch);
                    if (cell->attrs & term::kHasCombining) {
                        const std::u32string_view marks = t.combiningMarks(cursorLine, col);
                        s += QString::fromUcs4(marks.data(), qsizetype(marks.size()));
                    }
                    p.setFont(_fonts[size_t(variant)].font);
                    p.setPen(QColor::fromRgb(bg));
                    p.drawText(QPointF(box.x(), box.y() + _baseline), s);
                }
            }
        } else {
            p.setPen(QPen(cursorColor, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
    _paintPreedit(p);
}

// Sets the painter up for one buffer line at a screen row and runs the painters on it: a
// double-size line shows its first half of the cells twice as wide, and for double height twice
// as tall, showing the top or the bottom half of the text in this row.
void TerminalView::_paintRow(QPainter& p, int row, int bufferLine,
                             std::initializer_list<RowPainter> painters) {
    const auto& t = *_data->terminal();
    if (bufferLine < 0 || bufferLine >= t.lineCount()) return;
    const term::LineRef line = t.line(bufferLine);
    RowPaint r{line, bufferLine, std::min(line.columns, t.columns()), kMargin + row * _cellHeight};

    struct Restore {
        QPainter* painter = nullptr;
        ~Restore() {
            if (painter) painter->restore();
        }
    } restore;
    if (line.size != term::LineSize::Single) {
        r.cols = std::min(r.cols, std::max(1, t.columns() / 2));
        p.save();
        restore.painter = &p;
        p.setClipRect(QRect(0, r.y, width(), _cellHeight));
        const bool tall = line.size != term::LineSize::DoubleWidth;
        const int shift = line.size == term::LineSize::DoubleHeightBottom ? _cellHeight : 0;
        p.translate(kMargin, r.y - shift);
        p.scale(2, tall ? 2 : 1);
        p.translate(-kMargin, -r.y);
    }
    for (RowPainter painter : painters) (this->*painter)(p, r);
}

TerminalView::CellColors TerminalView::_colorsOf(const term::Cell& cell) const {
    QRgb fg = _resolve(cell.fg, true);
    QRgb bg = _resolve(cell.bg, false);
    bool defaultBg = term::isDefault(cell.bg);
    if (cell.attrs & term::kInverse) {
        std::swap(fg, bg);
        defaultBg = false;
    }
    if (cell.attrs & term::kDim) fg = blend(fg, bg, 0.5);
    if (cell.attrs & term::kHidden) fg = bg;
    return CellColors{fg, bg, defaultBg};
}

// Cell backgrounds other than the default, one rectangle per run of the same colour.
void TerminalView::_paintBackground(QPainter& p, const RowPaint& r) {
    const int y = r.y;
    auto xOf = [this](int c) { return kMargin + c * _cellWidth; };
    int c = 0;
    while (c < r.cols) {
        const CellColors cc = _colorsOf(r.line.cells[c]);
        int end = c + 1;
        while (end < r.cols) {
            const CellColors next = _colorsOf(r.line.cells[end]);
            if (next.defaultBg != cc.defaultBg || next.bg != cc.bg) break;
            ++end;
        }
        if (!cc.defaultBg)
            p.fillRect(QRectF(xOf(c), y, xOf(end) - xOf(c), _cellHeight), QColor::fromRgb(cc.bg));
        c = end;
    }
}

// The selected cells of the row, over their backgrounds and under the text.
void TerminalView::_paintSelection(QPainter& p, const RowPaint& r) {
    const auto& t = *_data->terminal();
    const int y = r.y;
    const int bufferLine = r.bufferLine;
    auto xOf = [this](int c) { return kMargin + c * _cellWidth; };
    const term::Selection* sel = _data->selection();
    if (!sel || sel->isEmpty() || bufferLine < sel->begin().line || bufferLine > sel->end().line)
        return;
    const QColor selColor = QColor::fromRgba(theme::terminalColors().selection);
    int start = -1;
    for (int col = 0; col <= t.columns(); ++col) {
        const bool in = col < t.columns() && sel->contains({bufferLine, col});
        if (in && start < 0) start = col;
        if (!in && start >= 0) {
            p.fillRect(QRectF(xOf(start), y, xOf(col) - xOf(start), _cellHeight), selColor);
            start = -1;
        }
    }
}

// The text of the row, with its underlines and strike-throughs.
void TerminalView::_paintText(QPainter& p, const RowPaint& r) {
    const auto& t = *_data->terminal();
    const term::LineRef& line = r.line;
    const int cols = r.cols;
    const int y = r.y;
    const int bufferLine = r.bufferLine;
    auto xOf = [this](int c) { return kMargin + c * _cellWidth; };

    // Text: runs of cells that share colour and font are drawn as one glyph run placed exactly on
    // the cell grid; wide characters, combining marks and glyphs the primary font lacks are drawn
    // one by one with the fallback fonts.
    const int baseline = y + _baseline;
    const int boxStroke = _boxStroke();
    QList<quint32> glyphs;
    QList<QPointF> positions;
    QRawFont runFont;  // held, not pointed to: a cache may drop its entries while the row draws
    QRgb runColor = 0;
    auto flush = [&] {
        if (glyphs.isEmpty()) return;
        QGlyphRun run;
        run.setRawFont(runFont);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        p.setPen(QColor::fromRgb(runColor));
        p.drawGlyphRun(QPointF(0, 0), run);
        glyphs.clear();
        positions.clear();
    };

    for (int c = 0; c < cols; ++c) {
        const term::Cell& cell = line.cells[c];
        if (cell.attrs & term::kWideTrail) continue;
        const bool wide = cell.attrs & term::kWideLead;
        const double x = xOf(c);
        const double width = _cellWidth * (wide ? 2 : 1);
        const CellColors cc = _colorsOf(cell);
        if (cell.attrs & term::kBlink) {
            _blinkOnScreen = true;
            if (!_blinkShown) continue;  // the off half of the blink: background only
        }
        const uint16_t deco = cell.attrs & (term::kUnderlineStyles | term::kStrikethrough);
        if (deco && !(cell.attrs & term::kHidden)) {
            const int thickness = std::max(1, _cellHeight / 16);
            if (cell.attrs & term::kUnderlineStyles) {
                const term::Color uc = t.underlineColor(cell.link);
                _paintUnderline(p, cell.attrs, x, width, y, baseline,
                                QColor::fromRgb(term::isDefault(uc) ? cc.fg : _resolve(uc, true)));
            }
            if (cell.attrs & term::kStrikethrough)
                p.fillRect(QRectF(x, y + _cellHeight / 2, width, thickness),
                           QColor::fromRgb(cc.fg));
        }
        char32_t ch = cell.ch;
        if (ch == 0 || ch == U' ' || (cell.attrs & term::kHidden)) continue;
        const int variant =
            ((cell.attrs & term::kBold) ? 1 : 0) | ((cell.attrs & term::kItalic) ? 2 : 0);
        FontVariant& font = _fonts[size_t(variant)];
        bool combining = cell.attrs & term::kHasCombining;
        QString cluster;
        if (combining) {
            // A base with marks: one character when Unicode has it precomposed (drawn like any
            // other), else the base and its marks drawn together in one font that has them all.
            const std::u32string_view marks = t.combiningMarks(bufferLine, c);
            cluster = fromUcs4(ch) + QString::fromUcs4(marks.data(), qsizetype(marks.size()));
            const QString composed = cluster.normalized(QString::NormalizationForm_C);
            const QList<uint> points = composed.toUcs4();
            if (points.size() == 1) {
                ch = char32_t(points[0]);
                combining = false;
            } else {
                cluster = composed;
            }
        }
        if (isBoxCharacter(ch) && !combining &&
            drawBoxCharacter(p, ch, cellRect(x, y, wide ? 2 : 1), QColor::fromRgb(cc.fg),
                             boxStroke))
            continue;
        const quint32 glyph = (wide || combining) ? 0 : font.glyph(ch);
        // Glyphs of one font and colour in a row go into one run.
        auto into = [&](const QRawFont& raw) {
            if (cc.fg != runColor || !runFont.isValid() || !(runFont == raw)) {
                flush();
                runFont = raw;
                runColor = cc.fg;
            }
        };
        if (glyph != 0) {
            into(font.raw);
            glyphs.append(glyph);
            positions.append(QPointF(x, baseline));
            continue;
        }
        const QString s = combining ? cluster : fromUcs4(ch);
        const double advance = combining ? 0 : font.advance(ch, s);
        // A fallback glyph wider than its cells is drawn in a smaller size that fits them.
        const int step =
            advance > width * 1.05 && advance > 0 ? std::max(1, int(32 * width / advance)) : 0;
        if (_fallbackGlyphCache && !combining && !(wide && ch >= 0x1F000)) {
            for (const FontVariant::LaidOut& laid :
                 font.layOut(ch, step, step ? font.shrunkFont(step) : font.font)) {
                into(laid.raw);
                for (qsizetype i = 0; i < laid.glyphs.size(); ++i) {
                    glyphs.append(laid.glyphs[i]);
                    positions.append(laid.positions[i] + QPointF(x, baseline));
                }
            }
            continue;
        }
        flush();
        if (wide && !combining && ch >= 0x1F000) {
            const QPixmap& pm = _emojiPixmap(ch, variant, cc.fg, s, width);
            p.drawPixmap(QPointF(x, y - _cellHeight / 2), pm);
            continue;
        }
        if (combining) {
            // The base with the marks its font has, stacked by the font itself; each other mark
            // from a font that has it, centred on the cell (across fonts, text shaping would
            // put it after the base).
            p.setPen(QColor::fromRgb(cc.fg));
            QString own, others;
            const QList<uint> points = s.toUcs4();
            for (qsizetype i = 0; i < points.size(); ++i) {
                const QString one = fromUcs4(char32_t(points[i]));
                if (i == 0 || !font.raw.isValid() || font.raw.supportsCharacter(points[i]))
                    own += one;
                else
                    others += one;
            }
            p.setFont(font.clusterFont(own));
            p.drawText(QPointF(x, baseline), own);
            for (const uint mark : others.toUcs4()) {
                const QRawFont& r = font.markFont(char32_t(mark));
                const QList<quint32> g = r.glyphIndexesForString(fromUcs4(char32_t(mark)));
                if (g.size() != 1 || g[0] == 0) continue;
                const QRectF ink = r.boundingRect(g[0]);
                QGlyphRun run;
                run.setRawFont(r);
                run.setGlyphIndexes(g);
                run.setPositions({QPointF(x + width / 2 - ink.center().x(), baseline)});
                p.drawGlyphRun(QPointF(0, 0), run);
            }
            continue;
        }
        p.setFont(step ? font.shrunkFont(step) : font.font);
        p.setPen(QColor::fromRgb(cc.fg));
        p.drawText(QPointF(x, baseline), s);
    }
    flush();
}

void TerminalView::_paintUnderline(QPainter& p, uint16_t attrs, double x, double width, int y,
                                   int baseline, const QColor& color) {
    const int t = std::max(1, _cellHeight / 16);
    const int bottom = y + _cellHeight;  // nothing goes below the row
    const int top = std::min(baseline + 1, bottom - t);
    if (attrs & term::kDoubleUnderline) {
        const int second = std::min(top + 2 * t, bottom - t);
        const int first = std::max(y, second - 2 * t);
        p.fillRect(QRectF(x, first, width, t), color);
        p.fillRect(QRectF(x, second, width, t), color);
    } else if (attrs & term::kCurlyUnderline) {
        // One period of a wave per cell, starting and ending on its centre line, so that the
        // waves of neighbouring cells join.
        const double amplitude = std::max(1.0, 1.5 * t);
        const double mid = std::min(top + amplitude, bottom - amplitude - t / 2.0);
        QPainterPath wave;
        const int steps = std::max(8, int(width));
        for (int i = 0; i <= steps; ++i) {
            const double px = x + width * i / steps;
            const double py = mid - amplitude * std::sin(2 * M_PI * i / steps);
            if (i == 0)
                wave.moveTo(px, py);
            else
                wave.lineTo(px, py);
        }
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, t, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        p.drawPath(wave);
        p.restore();
    } else if (attrs & term::kDottedUnderline) {
        // Square dots one stroke wide, one stroke apart, on the pixel grid of the whole row.
        const int left = int(std::lround(x)), right = int(std::lround(x + width));
        for (int px = left; px < right; ++px)
            if ((px / t) % 2 == 0) p.fillRect(QRect(px, top, 1, t), color);
    } else if (attrs & term::kDashedUnderline) {
        // One dash per cell with a gap split between its two ends.
        const double gap = std::max(1.0, width / 4);
        p.fillRect(QRectF(x + gap / 2, top, width - gap, t), color);
    } else {
        p.fillRect(QRectF(x, top, width, t), color);
    }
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
    const int start = std::clamp(_hoveredLink->start, 0, r.cols);
    const int end = std::clamp(_hoveredLink->end, start, r.cols);
    if (end == start) return;
    const int thickness = std::max(1, _cellHeight / 16);
    const int top = std::min(r.y + _baseline + 1, r.y + _cellHeight - thickness);
    p.fillRect(QRectF(kMargin + start * _cellWidth, top, (end - start) * _cellWidth, thickness),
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
