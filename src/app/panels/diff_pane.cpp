/*
 * Draws a side panel listing the files changed in a working tree, with per-level badges, an inline
 * diff and a revert arrow. DiffPaneWidget takes the list from the watcher, on a timer and after
 * polls, and _show passes it to the badges, the footer and ChangedFilesView. That view paints the
 * rows itself and places one DiffLinesView under the expanded row. Clicks go back up as paths
 * through onToggle and onRevert, so the pane owns the expanded path and asks before a revert.
 * After new files are set, heights must be worked out again before anything is placed or painted.
 */
#include "app/panels/diff_pane.h"

#include "app/panels/panel_keyboard.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/chrome/chrome_style.h"
#include "app/chrome/icon_font.h"
#include "app/theme.h"
#include "core/diff/diff_watcher.h"

namespace pellwyn::panels {

using diff::DiffFile;
using diff::DiffLine;
using diff::SafetyLevel;

namespace {

// The shared status colours.
using theme::kAmber;
using theme::kGreen;
using theme::kRed;
constexpr QRgb kBarBackground = 0xFF0F0F1E;
constexpr QRgb kExpandedRow = 0xFF1A1A2E;
constexpr QRgb kDim = 0xFF757575;
constexpr QRgb kLightGrey = 0xFFC0C0C8;
constexpr QRgb kPathText = 0xFFD0D0D8;
// The header takes this height in full; the footer is 4 pixels lower, so 26.
constexpr int kBarHeight = 30;

// Safe leaves the switch by break and so shares the green return at the end with a value outside
// the enum.
QRgb levelColor(SafetyLevel level) {
    switch (level) {
        case SafetyLevel::Block:
            return kRed;
        case SafetyLevel::Flag:
            return kAmber;
        case SafetyLevel::Safe:
            break;
    }
    return kGreen;
}

// Plain text is forced because QLabel would otherwise guess the format, and a path or message
// holding something like <b> would lose characters. The colour goes in through WindowText, the
// palette role a label draws its text with.
QLabel* monoLabel(const QString& text, int pixelSize, QRgb color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(chrome::monoFont(pixelSize));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
    label->setPalette(pal);
    return label;
}

// Stands in for the diff lines when an expanded file has none. A file marked both new and deleted
// counts as new, since that flag is tested first.
QString placeholderFor(const DiffFile& file) {
    if (file.isNew) return QStringLiteral("(new file)");
    if (file.isDeleted) return QStringLiteral("(deleted)");
    return QStringLiteral("(no diff available)");
}

}  // namespace

// Only a count of exactly 1 drops the plural: 0 gives "0 files changed", 1 gives "1 file changed".
QString changedFilesText(int count) {
    return QString::number(count) + QStringLiteral(" file") +
           (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" changed");
}

// Both signs are part of the template, so the arguments are expected as plain counts: 12 and 3
// give "+12 -3", and zeros still show as "+0 -0".
QString totalsText(int additions, int deletions) {
    return QStringLiteral("+%1 -%2").arg(additions).arg(deletions);
}

QString revertQuestion(const QString& path) {
    return QStringLiteral("Revert %1? Its uncommitted changes will be lost.").arg(path);
}

// ---- DiffBadge ---------------------------------------------------------------------------

DiffBadge::DiffBadge(QRgb color, QWidget* parent) : QWidget(parent), _color(color) {
    setFont(chrome::monoFont(10, QFont::Bold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCount(0);
}

// The size policy is fixed, so the layout goes by sizeHint, which depends on the digits. Without
// updateGeometry a badge going from 9 to 10 would keep its old width and cut the text.
void DiffBadge::setCount(int count) {
    _text = QString::number(count);
    updateGeometry();
    update();
}

// Leaves 5 pixels on each side of the centred number. It measures with the widget's own font, the
// same one paintEvent draws with.
QSize DiffBadge::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(_text) + 10, 16};
}

void DiffBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(chrome::withOpacity(_color, 0.15));
    p.drawRoundedRect(QRectF(rect()), 3, 3);
    p.setPen(QColor::fromRgba(_color));
    p.drawText(rect(), Qt::AlignCenter, _text);
}

// ---- DiffLinesView -----------------------------------------------------------------------

DiffLinesView::DiffLinesView(QWidget* parent) : QAbstractScrollArea(parent) {
    chrome::styleScrollBars(this);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(kLineHeight);
    viewport()->setFont(chrome::monoFont(11));
}

// Takes one file to show, or null to show nothing. The pointer is stored rather than a copy of the
// file, so it must point into the given list, which is held beside it. _hunkStarts gets the
// running line index at which each hunk begins: hunks of 3, 5 and 2 lines give starts 0, 3 and 8
// and a count of 10.
void DiffLinesView::setFile(diff::DiffFiles files, const DiffFile* file) {
    _files = std::move(files);
    _file = file;
    _hunkStarts.clear();
    _count = 0;
    if (_file) {
        _hunkStarts.reserve(size_t(_file->hunks.size()));
        for (const diff::DiffHunk& hunk : _file->hunks) {
            _hunkStarts.push_back(_count);
            _count += int(hunk.lines.size());
        }
    }
    _updateScrollBar();
    viewport()->update();
}

// The height the block wants inside the file list: as tall as its lines, up to kMaxHeight, beyond
// which it scrolls by itself.
int DiffLinesView::blockHeight() const {
    return std::min(kMaxHeight, _count * kLineHeight);
}

const DiffLine& DiffLinesView::line(int index) const {
    // The last hunk that starts at or before the index holds it.
    const auto it = std::upper_bound(_hunkStarts.begin(), _hunkStarts.end(), index) - 1;
    const size_t hunk = size_t(it - _hunkStarts.begin());
    return _file->hunks[qsizetype(hunk)].lines[index - *it];
}

// The scroll value is in pixels, not lines. The maximum is the part of the content that does not
// fit, held at 0 when everything does, so a range never turns negative.
void DiffLinesView::_updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, _count * kLineHeight - viewport()->height()));
}

void DiffLinesView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    _updateScrollBar();
}

void DiffLinesView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), QColor::fromRgba(0xFF101022));
    if (!_file || _count == 0) return;
    const int offset = verticalScrollBar()->value();
    const int first = offset / kLineHeight;
    // The division rounds down, so a line only partly in view at the bottom is painted too; the
    // minimum keeps the index within what line() accepts.
    const int last = std::min(_count - 1, (offset + viewport()->height()) / kLineHeight);
    const int width = viewport()->width();
    QFont bold = p.font();
    bold.setBold(true);
    // Measured before the bold font is set for the marker, so that the eliding further down
    // matches the regular font the text is drawn in.
    const QFontMetrics fm(p.font());
    for (int i = first; i <= last; ++i) {
        const DiffLine& l = line(i);
        const QRect row(0, i * kLineHeight - offset, width, kLineHeight);
        const bool added = l.type == QLatin1Char('+');
        const bool removed = l.type == QLatin1Char('-');
        if (added) p.fillRect(row, chrome::withOpacity(kGreen, 0.08));
        if (removed) p.fillRect(row, chrome::withOpacity(kRed, 0.08));

        const QRect number(row.left(), row.top(), kNumberColumn - 4, kLineHeight);
        p.setPen(QColor::fromRgba(kDim));
        // The number is optional; a line without one leaves its column blank.
        if (l.lineNumber)
            p.drawText(number, Qt::AlignRight | Qt::AlignVCenter, QString::number(*l.lineNumber));

        const QRect marker(kNumberColumn + 2, row.top(), 12, kLineHeight);
        p.setFont(bold);
        p.setPen(QColor::fromRgba(added ? kGreen : removed ? kRed : kDim));
        p.drawText(marker, Qt::AlignCenter, QString(l.type));
        // Back to the regular font, or the text of this line and the number of the next would come
        // out bold.
        p.setFont(viewport()->font());

        // Starts 4 pixels after the marker and ends 4 pixels before the right edge; anything
        // longer is elided, as there is no horizontal scrolling.
        const QRect text(marker.right() + 4, row.top(), width - marker.right() - 8, kLineHeight);
        p.setPen(added     ? chrome::withOpacity(kGreen, 0.8)
                 : removed ? chrome::withOpacity(kRed, 0.8)
                           : QColor::fromRgba(kLightGrey));
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(l.text, Qt::ElideRight, text.width()));
    }
}

// ---- ChangedFilesView --------------------------------------------------------------------

ChangedFilesView::ChangedFilesView(QWidget* parent) : QAbstractScrollArea(parent) {
    chrome::styleScrollBars(this);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(kRowHeight);
    viewport()->setFont(chrome::monoFont(11));
    // A child of the viewport rather than of this view, so its geometry uses the same coordinates
    // as rowRect. Since it is a real widget and not painted content, _layout has to move it on
    // each scroll.
    _lines = new DiffLinesView(viewport());
    _lines->hide();
}

// Finds the expanded file by path, because its index may differ in a new list. A path that is no
// longer there leaves _expanded at -1 and no row open. While _expanded is 0 or more, _files is set
// and the index is valid, which the other methods rely on.
void ChangedFilesView::setFiles(diff::DiffFiles files, const std::optional<QString>& expanded) {
    _files = std::move(files);
    _expanded = -1;
    if (_files && expanded) {
        for (size_t i = 0; i < _files->size(); ++i) {
            if ((*_files)[i].path == *expanded) {
                _expanded = int(i);
                break;
            }
        }
    }
    const DiffFile* file = _expanded >= 0 ? &(*_files)[size_t(_expanded)] : nullptr;
    const bool lines = file && !file->hunks.isEmpty();
    // A file without hunks clears the block, which makes its line count 0, and that is the sign
    // for the placeholder to be used. This must come before _layout, which reads the block's count
    // and height.
    _lines->setFile(lines ? _files : nullptr, lines ? file : nullptr);
    _layout();
    viewport()->update();
}

// All rows have one height, and at most one block or placeholder is added. Ten files with a
// 200-pixel block open make ten rows plus 200.
int ChangedFilesView::_contentHeight() const {
    if (!_files) return 0;
    int height = int(_files->size()) * kRowHeight;
    if (_expanded >= 0)
        height += _lines->lineCount() > 0 ? _lines->blockHeight() : kPlaceholderHeight;
    return height;
}

// The row's top in content coordinates, before scrolling. Only rows after the expanded one are
// pushed down; the expanded row itself stays where its index puts it.
int ChangedFilesView::_rowTop(int index) const {
    int top = index * kRowHeight;
    if (_expanded >= 0 && index > _expanded)
        top += _lines->lineCount() > 0 ? _lines->blockHeight() : kPlaceholderHeight;
    return top;
}

// Sets the scroll range and puts the line block directly under its row. Needed whenever the files,
// the size or the scroll position change.
void ChangedFilesView::_layout() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, _contentHeight() - viewport()->height()));
    if (_expanded >= 0 && _lines->lineCount() > 0) {
        // Read after setRange, which may have lowered the value when the content became shorter.
        // An earlier reading could place the block away from its row.
        const int top = _rowTop(_expanded) + kRowHeight - bar->value();
        _lines->setGeometry(0, top, viewport()->width(), _lines->blockHeight());
        _lines->show();
    } else {
        _lines->hide();
    }
}

// In viewport coordinates, so it can lie above or below the visible part. An index outside the
// list gives an empty rectangle.
QRect ChangedFilesView::rowRect(int index) const {
    if (!_files || index < 0 || index >= int(_files->size())) return {};
    return {0, _rowTop(index) - verticalScrollBar()->value(), viewport()->width(), kRowHeight};
}

QRect ChangedFilesView::undoRect(int index) const {
    const QRect row = rowRect(index);
    if (row.isEmpty()) return {};
    // In a row 300 wide, right() is 299, so the arrow covers 273 to 296 and leaves 3 pixels at the
    // edge. Painting and click handling both use this rectangle.
    return {row.right() - 26, row.top(), 24, row.height()};
}

QString ChangedFilesView::placeholderText() const {
    if (_expanded < 0 || _lines->lineCount() > 0) return QString();
    return placeholderFor((*_files)[size_t(_expanded)]);
}

void ChangedFilesView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    _layout();
}

// The deltas are not needed: positions are worked out afresh from the scroll bar's value, for the
// line block as well as the painted rows.
void ChangedFilesView::scrollContentsBy(int, int) {
    _layout();
    viewport()->update();
}

void ChangedFilesView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_files) return;
    const QPoint at = event->position().toPoint();
    for (int i = 0; i < int(_files->size()); ++i) {
        if (!rowRect(i).contains(at)) continue;
        // A copy, since the callback can lead back to setFiles and replace the list while the path
        // is still in use. For the same reason the loop ends right after the call.
        const QString path = (*_files)[size_t(i)].path;
        // The undo arrow reverts without toggling the row.
        if (undoRect(i).contains(at)) {
            if (onRevert) onRevert(path);
        } else if (onToggle) {
            onToggle(path);
        }
        return;
    }
}

void ChangedFilesView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), QColor::fromRgba(chrome::kSidePanelBackground));
    p.setRenderHint(QPainter::Antialiasing);
    if (!_files) return;
    const int offset = verticalScrollBar()->value();
    const int height = viewport()->height();
    const QFontMetrics fm(p.font());
    // Rows above the view are skipped by index: the rows before the expanded one are all one
    // height.
    int first = std::max(0, offset / kRowHeight - 1);
    // Past the expanded row the index estimate is too high, as its block pushes later rows down.
    // With row 2 open and the view scrolled by ten row heights, the estimate is 9, yet rows 3 to 8
    // may be in view; starting at row 2 catches them.
    if (_expanded >= 0 && first > _expanded) first = _expanded;
    for (int i = first; i < int(_files->size()); ++i) {
        const QRect row = rowRect(i);
        if (row.top() > height) break;
        // The expanded row is still handled when it has scrolled off the top, because its
        // placeholder below may be visible.
        if (row.bottom() < 0 && i != _expanded) continue;
        const DiffFile& file = (*_files)[size_t(i)];
        if (i == _expanded) p.fillRect(row, QColor::fromRgba(kExpandedRow));

        // Safety dot.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(levelColor(file.safetyLevel())));
        p.drawEllipse(QRectF(10, row.center().y() - 1.5, 4, 4));
        p.setBrush(Qt::NoBrush);

        // Change kind: a plus or minus in a circle for new and deleted files, a pencil otherwise.
        const QRectF kind(20, row.center().y() - 6, 12, 12);
        if (file.isNew || file.isDeleted) {
            const QColor color = QColor::fromRgba(file.isNew ? kGreen : kRed);
            p.setPen(QPen(color, 1.2));
            p.drawEllipse(kind.adjusted(0.5, 0.5, -0.5, -0.5));
            const QPointF c = kind.center();
            p.drawLine(QPointF(c.x() - 3, c.y()), QPointF(c.x() + 3, c.y()));
            if (file.isNew) p.drawLine(QPointF(c.x(), c.y() - 3), QPointF(c.x(), c.y() + 3));
        } else {
            chrome::paintIcon(p, kind.adjusted(-1, -1, 1, 1), chrome::Icon::Edit, 13,
                              QColor::fromRgba(kAmber));
        }

        // Counts and the undo arrow from the right; the path takes what is left.
        const QRect undo = undoRect(i);
        chrome::paintIcon(p, undo, chrome::Icon::Undo, 14, QColor::fromRgba(kDim));
        // The right edge still free, moved left by each count drawn. From 271, a "-12" that is 21
        // wide starts at 250 and leaves 244 as the end for the additions. A count of zero is not
        // drawn and takes no room.
        int right = undo.left() - 2;
        if (file.deletions > 0) {
            const QString text = QStringLiteral("-") + QString::number(file.deletions);
            const int w = fm.horizontalAdvance(text);
            p.setPen(QColor::fromRgba(kRed));
            p.drawText(QRect(right - w, row.top(), w, row.height()), Qt::AlignVCenter, text);
            right -= w + 6;
        }
        if (file.additions > 0) {
            const QString text = QStringLiteral("+") + QString::number(file.additions);
            const int w = fm.horizontalAdvance(text);
            p.setPen(QColor::fromRgba(kGreen));
            p.drawText(QRect(right - w, row.top(), w, row.height()), Qt::AlignVCenter, text);
            right -= w + 6;
        }
        // The width is held at 0 when a narrow pane leaves nothing for the path. Eliding in the
        // middle keeps the start of the path and the file name readable.
        const QRect pathRect(38, row.top(), std::max(0, right - 38), row.height());
        p.setPen(QColor::fromRgba(kPathText));
        p.drawText(pathRect, Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(file.path, Qt::ElideMiddle, pathRect.width()));

        if (i == _expanded && _lines->lineCount() == 0) {
            QFont italic = p.font();
            italic.setItalic(true);
            p.setFont(italic);
            p.setPen(QColor::fromRgba(kDim));
            p.drawText(QRect(38, row.bottom() + 1, row.width() - 46, kPlaceholderHeight),
                       Qt::AlignLeft | Qt::AlignVCenter, placeholderFor(file));
            // The next rows are drawn with this painter, so the italic must not carry over.
            p.setFont(viewport()->font());
        }
    }
}

// ---- DiffPaneWidget ----------------------------------------------------------------------

DiffPaneWidget::DiffPaneWidget(diff::DiffWatcher* watcher, std::function<void()> onClose,
                               RevertAction onRevert, QWidget* parent)
    : QWidget(parent),
      _watcher(watcher),
      _onClose(std::move(onClose)),
      _onRevert(std::move(onRevert)),
      _files(watcher ? watcher->files() : diff::emptyFiles()) {
    setObjectName(QStringLiteral("diffPane"));
    leaveTheKeyboardWhereItWas(this);  // the terminal keeps the keyboard
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 0, 0, 0);  // room for the border at the left
    column->setSpacing(0);

    // Header: icon and title, badges right-aligned, close mark.
    auto* header = new QWidget(this);
    header->setFixedHeight(kBarHeight);
    // Without this the Window colour set in the palette would not be painted on a child widget.
    header->setAutoFillBackground(true);
    QPalette barPalette = header->palette();
    barPalette.setColor(QPalette::Window, QColor::fromRgba(kBarBackground));
    header->setPalette(barPalette);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 0, 6, 0);
    headerRow->setSpacing(6);
    auto* icon = new QLabel(header);
    icon->setPixmap(chrome::iconPixmap(chrome::Icon::Difference, 14, QColor::fromRgba(0xFF7C3AED),
                                       devicePixelRatioF()));
    headerRow->addWidget(icon);
    auto* title = monoLabel(QStringLiteral("LIVE CHANGES"), 11, 0xFFB0B0C0, header);
    title->setObjectName(QStringLiteral("diffPaneTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    _safe = new DiffBadge(kGreen, header);
    _flag = new DiffBadge(kAmber, header);
    _block = new DiffBadge(kRed, header);
    headerRow->addWidget(_safe);
    headerRow->addWidget(_flag);
    headerRow->addWidget(_block);
    _close = new QToolButton(header);
    _close->setObjectName(QStringLiteral("diffPaneClose"));
    _close->setFocusPolicy(Qt::NoFocus);
    _close->setAutoRaise(true);
    _close->setIcon(chrome::iconAsQIcon(chrome::Icon::Close, 14, QColor::fromRgba(kDim)));
    _close->setToolTip(QStringLiteral("Close"));
    connect(_close, &QToolButton::clicked, this, [this] {
        if (_onClose) _onClose();
    });
    headerRow->addWidget(_close);
    column->addWidget(header);

    _revertError = monoLabel(QString(), 10, kRed, this);
    _revertError->setObjectName(QStringLiteral("revertError"));
    _revertError->setContentsMargins(10, 4, 10, 4);
    // One line: a long message is cut at the pane's edge and whole in the tooltip.
    _revertError->setWordWrap(false);
    // Together with the Ignored policy this keeps the label's text from setting the pane's minimum
    // width, so a long message cannot widen the pane.
    _revertError->setMinimumWidth(1);
    _revertError->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _revertError->hide();
    column->addWidget(_revertError);

    // Body: the list, or the empty state.
    _list = new ChangedFilesView(this);
    _list->onToggle = [this](const QString& path) { toggleRow(path); };
    _list->onRevert = [this](const QString& path) { requestRevert(path); };
    // The list and the empty state have the same stretch; _show makes just one of them visible,
    // and that one fills the body.
    column->addWidget(_list, 1);

    _empty = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(_empty);
    emptyColumn->setContentsMargins(12, 12, 12, 12);
    emptyColumn->setSpacing(6);
    emptyColumn->addStretch(1);
    _emptyTitle = monoLabel(QString(), 12, 0xFFB0B0C0, _empty);
    _emptyDirectory = monoLabel(QString(), 10, kDim, _empty);
    _emptyError = monoLabel(QString(), 10, kRed, _empty);
    for (QLabel* label : {_emptyTitle, _emptyDirectory, _emptyError}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        emptyColumn->addWidget(label);
    }
    emptyColumn->addStretch(1);
    column->addWidget(_empty, 1);

    // Footer: the count and the totals.
    _footer = new QWidget(this);
    _footer->setFixedHeight(kBarHeight - 4);
    _footer->setAutoFillBackground(true);
    _footer->setPalette(barPalette);
    auto* footerRow = new QHBoxLayout(_footer);
    footerRow->setContentsMargins(10, 0, 10, 0);
    _countLabel = monoLabel(QString(), 10, kDim, _footer);
    _totalsLabel = monoLabel(QString(), 10, kDim, _footer);
    footerRow->addWidget(_countLabel);
    footerRow->addStretch(1);
    footerRow->addWidget(_totalsLabel);
    column->addWidget(_footer);

    _timer = new QTimer(this);
    _timer->setInterval(kRefreshMs);
    connect(_timer, &QTimer::timeout, this, &DiffPaneWidget::checkWatcher);
    _timer->start();
    // Also looked at as soon as a poll ends, so a change shows within one poll period rather
    // than up to a second later.
    if (watcher)
        connect(watcher, &diff::DiffWatcher::pollFinished, this, &DiffPaneWidget::checkWatcher);
    // Last, because it writes to the badges, list, labels and footer made above; it gives the pane
    // its content without waiting for the first tick.
    _show();
}

DiffPaneWidget::~DiffPaneWidget() {
    _timer->stop();
    if (_question) _question->deleteLater();
}

diff::DiffWatcher* DiffPaneWidget::watcher() const {
    return _watcher;
}

QMessageBox* DiffPaneWidget::openQuestion() const {
    return _question;
}

DiffBadge* DiffPaneWidget::badge(SafetyLevel level) const {
    switch (level) {
        case SafetyLevel::Block:
            return _block;
        case SafetyLevel::Flag:
            return _flag;
        case SafetyLevel::Safe:
            break;
    }
    return _safe;
}

// Called from both the timer and the end of a poll, so it must be cheap when nothing changed: rows
// are rebuilt only when the watcher holds a different list. A hidden pane skips the work, and as
// the timer keeps running, it catches up at the first tick after being shown.
void DiffPaneWidget::checkWatcher() {
    if (!isVisible() || !_watcher) return;
    if (_watcher->files() != _files) {
        _files = _watcher->files();
        _show();
    } else if (_files->empty()) {
        // A poll may settle the empty state without a new list: the first poll of a clean tree
        // finds the repository, a failed one leaves its error.
        _showEmptyState();
    }
}

// At most one row is open: another path replaces the current one, the same path closes it. The
// path stays remembered when its file leaves the list, so the row opens again if the file returns.
// Only the list is refreshed, as badges and totals do not depend on it.
void DiffPaneWidget::toggleRow(const QString& path) {
    if (_expandedPath == path)
        _expandedPath.reset();
    else
        _expandedPath = path;
    _list->setFiles(_files, _expandedPath);
}

// Line breaks become spaces to suit the one-line label, so "failed" and "locked" on two lines read
// "failed locked". An empty text hides the label, which is how an earlier error is cleared.
void DiffPaneWidget::showRevertError(const QString& text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    _revertError->setText(line);
    _revertError->setToolTip(line);
    _revertError->setVisible(!line.isEmpty());
}

void DiffPaneWidget::requestRevert(const QString& path) {
    // Reverting throws the file's uncommitted work away for good, so it is asked first.
    if (_question) _question->deleteLater();
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("revertConfirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Revert"));
    box->setText(revertQuestion(path));
    QPushButton* revert = box->addButton(QStringLiteral("Revert"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the Escape button, so a stray Enter or Escape does not
    // discard work.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The path is captured by value, as the answer comes long after this call has returned.
    // Nothing but the Revert button leads to _onRevert.
    connect(box, &QMessageBox::buttonClicked, this, [this, revert, path](QAbstractButton* b) {
        if (b == revert && _onRevert) _onRevert(path);
    });
    _question = box;
    // open() returns at once, unlike exec(), so the terminals and the watcher keep being served
    // while the question is up.
    box->open();
}

// Brings the whole pane in line with _files, and switches between the list with its footer and the
// empty state. _expandedPath is passed along so an open row survives a refresh.
void DiffPaneWidget::_show() {
    const bool any = !_files->empty();
    int counts[3] = {0, 0, 0};
    int additions = 0;
    int deletions = 0;
    for (const DiffFile& f : *_files) {
        // The level's value is the array index, so the enum has to stay within 0 to 2; a further
        // level needs a larger array and a badge.
        ++counts[int(f.safetyLevel())];
        additions += f.additions;
        deletions += f.deletions;
    }
    _safe->setCount(counts[int(SafetyLevel::Safe)]);
    _flag->setCount(counts[int(SafetyLevel::Flag)]);
    _block->setCount(counts[int(SafetyLevel::Block)]);
    // The green badge shows whenever there are files, even at 0, while the other two appear only
    // with something to count. Two Safe files and one Block file show 2 and 1, with no amber
    // badge.
    _safe->setVisible(any);
    _flag->setVisible(any && counts[int(SafetyLevel::Flag)] > 0);
    _block->setVisible(any && counts[int(SafetyLevel::Block)] > 0);

    _list->setVisible(any);
    _list->setFiles(_files, _expandedPath);
    _empty->setVisible(!any);
    if (!any) _showEmptyState();
    _footer->setVisible(any);
    _countLabel->setText(changedFilesText(int(_files->size())));
    _totalsLabel->setText(totalsText(additions, deletions));
}

// Fills the texts shown when the list is empty. With no watcher it says "Not a git repo", with
// neither directory nor error. The error label is hidden when there is no error, so it takes no
// room in the centred column.
void DiffPaneWidget::_showEmptyState() {
    const bool repo = _watcher && _watcher->isGitRepo();
    _emptyTitle->setText(repo ? QStringLiteral("No changes") : QStringLiteral("Not a git repo"));
    _emptyDirectory->setText(_watcher ? _watcher->directory() : QString());
    const std::optional<QString> error = _watcher ? _watcher->lastError() : std::nullopt;
    _emptyError->setText(error.value_or(QString()));
    _emptyError->setVisible(error.has_value());
}

void DiffPaneWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(chrome::kSidePanelBackground));
    // The divider falls in the one-pixel left margin of the layout; without that margin the child
    // widgets would cover it.
    p.fillRect(QRect(0, 0, 1, height()), QColor::fromRgba(chrome::kDivider));
}

}  // namespace pellwyn::panels
