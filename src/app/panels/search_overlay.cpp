/*
 * Searches the stored command history on every keystroke and lists the answers as painted tiles
 * that can unfold their output. The field's text, the filter buttons and setScope all lead to
 * search(), whose answer goes through a callback to _showResults, which refills the tiles and
 * selects the first. _results and _tiles match index by index, _selected points into both, and
 * _expanded remembers open records by id from one answer to the next. The field keeps the focus
 * while the list is worked, so an event filter on it hands the list its keys. Enter passes the
 * selected command to onPutCommand and then closes through _onClose.
 */
#include "app/panels/search_overlay.h"

#include <QAbstractTextDocumentLayout>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/chrome/chrome_style.h"
#include "app/chrome/icon_font.h"
#include "app/chrome/window_bindings.h"
#include "app/panels/panel_keyboard.h"
#include "app/theme.h"
#include "core/history_view/display_text.h"
#include "core/history_view/session_text.h"

namespace pellwyn::panels {

namespace {

constexpr int kMargin = 16;
constexpr int kTileGap = 4;
constexpr int kIconPx = 16;
constexpr int kTextPx = 13;
constexpr int kTimePx = 11;
// The top byte is alpha: 0xF2 is 242 of 255, so about 5 % of what lies behind shows through.
constexpr QRgb kOverlayBackground = 0xF2101020;  // dark and mostly opaque
constexpr QRgb kTileBackground = 0xFF1E1E36;
constexpr QRgb kFieldBackground = 0xFF1E1E36;

}  // namespace

// ---- BufferResultTile --------------------------------------------------------------------

BufferResultTile::BufferResultTile(QWidget* parent) : QWidget(parent) {
    // A click on a tile must leave the keyboard in the search field.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kRowHeight);
}

// Tiles are refilled rather than made anew, so everything that depends on the record is set here.
// The output text is not touched unless the tile is expanded; setExpanded fetches it then.
void BufferResultTile::setRecord(const store::BufferSummary& record, bool expanded) {
    _record = record;
    _title = historyview::resultTitle(record);
    _time = historyview::clockTime(record.startTime);
    // How long it ran, where that is worth a look.
    _duration = historyview::commandDuration(record.durationMs);
    // An expansion shown for another record goes; the view is made anew when needed.
    if (_output) {
        delete _output;
        _output = nullptr;
    }
    _expanded = false;
    setExpanded(expanded);
    update();
}

void BufferResultTile::setSelected(bool selected) {
    if (selected == _selected) return;
    _selected = selected;
    update();
}

// A collapsed tile may still own a hidden view, so the flag decides, not the pointer.
QTextEdit* BufferResultTile::outputView() const {
    return _expanded ? _output : nullptr;
}

// Builds the view on the first expansion and only hides it on collapse, so opening the same record
// again needs no new document. It does not call onExpandedChanged: callers acting for the user do
// that themselves, which lets setRecord restore a state without reporting it back.
void BufferResultTile::setExpanded(bool expanded) {
    if (expanded == _expanded && (!expanded || _output)) return;
    _expanded = expanded;
    if (expanded && !_output) {
        _output = new QTextEdit(this);
        chrome::styleScrollBars(_output);
        _output->setReadOnly(true);
        // Selecting text gives this view the focus; Escape pressed here still closes the overlay,
        // through its PanelKeyboard.
        _output->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        _output->setFrameShape(QFrame::NoFrame);
        _output->setLineWrapMode(QTextEdit::WidgetWidth);
        // Long unbroken text such as a path has to break anywhere, because there is no horizontal
        // scroll bar to reach its end.
        _output->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        _output->setFont(chrome::monoFont(12));
        _output->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QPalette pal = _output->palette();
        pal.setColor(QPalette::Base, QColor::fromRgba(0xFF16162A));
        pal.setColor(QPalette::Text, chrome::whiteAlpha(0.80));
        _output->setPalette(pal);
        _output->setPlainText(historyview::resultOutput(_record));
    }
    if (_output) _output->setVisible(expanded);
    _fitHeight();
    update();
}

// Sizes the view to its wrapped text, up to kMaxOutputHeight, and the tile around it. In a tile
// 600 wide the view is 584 wide and its text wraps at 576; a document 75.2 high gives 76 + 4 = 80,
// so the tile becomes kRowHeight + 88, if the cap allows 80. The resize this causes can call back
// in here, and ends there because an unchanged width gives the same height.
void BufferResultTile::_fitHeight() {
    if (!_expanded || !_output) {
        setFixedHeight(kRowHeight);
        return;
    }
    // The floor keeps the width positive while the tile has not been laid out yet or is very
    // narrow.
    const int width = std::max(40, this->width() - 16);
    // The width must be set before the height is read, since wrapping decides the number of lines.
    _output->document()->setTextWidth(width - 8);
    const int content = int(std::ceil(_output->document()->size().height())) + 4;
    const int height = std::min(content, kMaxOutputHeight);
    _output->setGeometry(8, kRowHeight, width, height);
    setFixedHeight(kRowHeight + height + 8);
}

void BufferResultTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only an expanded tile's height depends on its width.
    if (_expanded) _fitHeight();
}

// Toggles on release, and only on the title row, so clicks around the output do not collapse it.
// Qt sends the release to the tile that was pressed even when the pointer has left it; the rect
// check makes dragging away a way to cancel.
void BufferResultTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || event->position().y() >= kRowHeight ||
        !rect().contains(event->position().toPoint())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    setExpanded(!_expanded);
    if (onExpandedChanged) onExpandedChanged(_record.id, _expanded);
    event->accept();
}

void BufferResultTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Half a pixel inwards, so that the border's stroke is not cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(QColor::fromRgba(kTileBackground));
    // Selection wins over the error border; a failed record still shows its red icon.
    if (_selected)
        p.setPen(QPen(QColor::fromRgba(theme::kViolet), 1.5));
    else if (showsError())
        p.setPen(QPen(chrome::withOpacity(theme::kRed, 0.5), 1));
    else
        p.setPen(Qt::NoPen);
    p.drawRoundedRect(box, 6, 6);

    const QRect row(0, 0, width(), kRowHeight);
    const QRectF icon(10, (kRowHeight - kIconPx) / 2.0, kIconPx, kIconPx);
    chrome::paintIcon(p, icon, showsError() ? chrome::Icon::Error : chrome::Icon::Check, kIconPx,
                      QColor::fromRgba(showsError() ? theme::kRed : theme::kGreen));

    // The row is filled from the right, and the title gets what is left. At width 600, a time 60
    // wide starts at 599 - 10 - 60 = 529, a duration 40 wide at 529 - 12 - 40 = 477, and the title
    // runs from 36 for 477 - 12 - 36 = 429 pixels.
    const QFont timeFont = chrome::monoFont(kTimePx);
    const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(_time);
    const QRect timeRect(row.right() - 10 - timeWidth, 0, timeWidth, kRowHeight);
    p.setFont(timeFont);
    p.setPen(chrome::whiteAlpha(0.38));
    p.drawText(timeRect, Qt::AlignRight | Qt::AlignVCenter, _time);
    int textEnd = timeRect.left();
    if (!_duration.isEmpty()) {
        const int durationWidth = QFontMetrics(timeFont).horizontalAdvance(_duration);
        const QRect durationRect(timeRect.left() - 12 - durationWidth, 0, durationWidth,
                                 kRowHeight);
        p.setPen(QColor::fromRgba(showsError() ? theme::kRed : theme::kGreen));
        p.drawText(durationRect, Qt::AlignRight | Qt::AlignVCenter, _duration);
        textEnd = durationRect.left();
    }

    const QFont titleFont = chrome::monoFont(kTextPx);
    const int left = int(icon.right()) + 10;
    // In a narrow tile the difference can go below zero; the title then gets no width.
    const QRect titleRect(left, 0, std::max(0, textEnd - 12 - left), kRowHeight);
    p.setFont(titleFont);
    p.setPen(chrome::whiteAlpha(0.87));
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(titleFont).elidedText(_title, Qt::ElideRight, titleRect.width()));
}

// ---- SearchOverlay -----------------------------------------------------------------------

SearchOverlay::SearchOverlay(store::BufferStore* bufferStore, std::function<void()> onClose,
                             QWidget* parent)
    : QWidget(parent), _store(bufferStore), _onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("searchOverlay"));
    // The background is partly transparent, so Qt has to paint what lies beneath first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::ClickFocus);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, 0);
    column->setSpacing(10);

    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("searchField"));
    _field->setPlaceholderText(QStringLiteral("Search buffers..."));
    _field->setFont(chrome::monoFont(kTextPx));
    _field->setFixedHeight(36);
    _field->addAction(chrome::iconAsQIcon(chrome::Icon::Search, 16, chrome::whiteAlpha(0.54)),
                      QLineEdit::LeadingPosition);
    // The mask drops the alpha byte, and padding to six digits keeps leading zeros: 0xFF1E1E36
    // becomes #1e1e36.
    _field->setStyleSheet(
        QStringLiteral("QLineEdit { background: #%1; color: white; border: 1px solid #%2;"
                       " border-radius: 6px; padding: 0 8px; }")
            .arg(kFieldBackground & 0xFFFFFF, 6, 16, QLatin1Char('0'))
            .arg(theme::kViolet & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    _field->installEventFilter(this);
    // Owned by the overlay as its QObject parent, so no pointer is kept. It also makes the field
    // the overlay's focus proxy: focus given to the overlay lands in the field.
    new panels::PanelKeyboard(this, _field, [this] {
        if (_onClose) _onClose();
    });
    column->addWidget(_field);

    // The filter row: one choice at a time; the field keeps the focus.
    auto* filterRow = new QHBoxLayout();
    filterRow->setSpacing(6);
    _filters = new QButtonGroup(this);
    _filters->setExclusive(true);
    using Scope = store::SearchFilter::Scope;
    const std::pair<Scope, const char*> filters[] = {{Scope::All, "All"},
                                                     {Scope::Directory, "This directory"},
                                                     {Scope::Session, "This session"},
                                                     {Scope::Failed, "Failed only"}};
    for (const auto& [scope, label] : filters) {
        auto* button = new QPushButton(QString::fromUtf8(label), this);
        button->setCheckable(true);
        button->setChecked(scope == Scope::All);
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(chrome::monoFont(kTimePx));
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: #%1; color: rgba(255,255,255,0.7);"
                           " border: 1px solid rgba(255,255,255,0.12); border-radius: 10px;"
                           " padding: 2px 10px; }"
                           " QPushButton:checked { color: white; border-color: #%2; }")
                .arg(kFieldBackground & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                .arg(theme::kViolet & 0xFFFFFF, 6, 16, QLatin1Char('0')));
        // The scope's number serves as the button's id; idClicked and filterButton rely on it to
        // get from one to the other.
        _filters->addButton(button, int(scope));
        filterRow->addWidget(button);
    }
    filterRow->addStretch(1);
    column->addLayout(filterRow);
    connect(_filters, &QButtonGroup::idClicked, this,
            [this](int id) { setFilter(static_cast<store::SearchFilter::Scope>(id)); });

    _noMatches = new QLabel(QStringLiteral("No matches"), this);
    _noMatches->setFont(chrome::monoFont(kTextPx));
    _noMatches->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.54);"));
    _noMatches->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _noMatches->hide();
    column->addWidget(_noMatches);

    _scroll = new QScrollArea(this);
    chrome::styleScrollBars(_scroll);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFocusPolicy(Qt::NoFocus);
    // Neither the viewport nor the list fills its ground, so the overlay's own background shows
    // between the tiles.
    _scroll->viewport()->setAutoFillBackground(false);
    _list = new QWidget(_scroll);
    _list->setAutoFillBackground(false);
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, kMargin);
    _listLayout->setSpacing(kTileGap);
    // Takes up the spare height below the tiles; new tiles are inserted before it.
    _listLayout->addStretch(1);
    _scroll->setWidget(_list);
    column->addWidget(_scroll, 1);

    // Every change searches at once, with the text exactly as typed.
    connect(_field, &QLineEdit::textChanged, this, &SearchOverlay::search);
    // Comes last because the answer fills the label and the list built above. An empty text asks
    // for the latest records.
    search(QString());
}

// Gives nullptr for any index outside the list, including the -1 that means no selection.
BufferResultTile* SearchOverlay::tile(int index) const {
    return index >= 0 && index < tileCount() ? _tiles[size_t(index)] : nullptr;
}

QAbstractButton* SearchOverlay::filterButton(store::SearchFilter::Scope scope) const {
    return _filters->button(int(scope));
}

bool SearchOverlay::showsNoMatches() const {
    // Asks for the label's own flag: isVisible() would also be false whenever the overlay itself
    // is not on screen.
    return !_noMatches->isHidden();
}

// Under All the list stays as it is, and the new values wait for the next search.
void SearchOverlay::setScope(const QString& cwd, std::optional<qint64> sessionId) {
    _cwd = cwd;
    _sessionId = sessionId;
    if (_scope != store::SearchFilter::Scope::All) search(_field->text());
}

void SearchOverlay::setFilter(store::SearchFilter::Scope scope) {
    // Comes before the early return so that the button matches a scope set from code too.
    // setChecked does not emit idClicked, so this cannot call itself again.
    if (QAbstractButton* button = filterButton(scope)) button->setChecked(true);
    if (scope == _scope) return;
    _scope = scope;
    search(_field->text());
}

void SearchOverlay::search(const QString& text) {
    if (!_store) return;
    store::SearchFilter filter;
    filter.scope = _scope;
    filter.cwd = _cwd;
    filter.sessionId = _sessionId;
    // An empty list is "No matches" once something narrows the search; the plain latest list of
    // an empty history is just empty.
    const bool narrowed =
        !store::textQuery(text).isEmpty() || _scope != store::SearchFilter::Scope::All;
    _store->findHistory(
        text, filter,
        [this, narrowed](const store::StoreResult<std::vector<store::BufferSummary>>& answer) {
            // A failed search keeps what the list shows; the next change searches again.
            if (answer) _showResults(*answer, narrowed);
        },
        this);
}

// Moves the mark and scrolls to it, stopping at the ends instead of wrapping: with 5 tiles, Down
// on index 4 asks for 5 and stays on 4, and Up on 0 asks for -1 and stays on 0.
void SearchOverlay::_select(int index) {
    if (_tiles.empty()) {
        _selected = -1;
        return;
    }
    index = std::clamp(index, 0, int(_tiles.size()) - 1);
    if (_selected >= 0 && _selected < int(_tiles.size()))
        _tiles[size_t(_selected)]->setSelected(false);
    _selected = index;
    _tiles[size_t(index)]->setSelected(true);
    _scroll->ensureWidgetVisible(_tiles[size_t(index)], 0, 0);
}

void SearchOverlay::_putSelected() {
    if (_selected < 0 || _selected >= int(_results.size())) return;
    // The command with its lines (it is typed bracketed, so a line break runs nothing); a record
    // without one gives what its row shows.
    const store::BufferSummary& chosen = _results[size_t(_selected)];
    const QString command =
        (chosen.command.trimmed().isEmpty() ? historyview::resultTitle(chosen)
                                            : historyview::displayText(chosen.command))
            .trimmed();
    // With nothing to put, the overlay stays open.
    if (command.isEmpty()) return;
    if (onPutCommand) onPutCommand(command);
    if (_onClose) _onClose();
}

// Returns true when the key was for the list; on false the field gets it, so Shift+Up, for one,
// remains a text key.
bool SearchOverlay::_listKey(QKeyEvent* key) {
    // Keypad Enter, and the arrow keys on macOS, carry KeypadModifier and would otherwise fail the
    // tests for no modifier.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (mods != Qt::NoModifier) return false;
            _select(_selected + (key->key() == Qt::Key_Up ? -1 : 1));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (mods == Qt::ShiftModifier) {
                if (BufferResultTile* t = tile(_selected)) {
                    t->setExpanded(!t->isExpanded());
                    // setExpanded does not report, so this keeps _expanded in step, as a click on
                    // the row does.
                    if (t->onExpandedChanged) t->onExpandedChanged(t->record().id, t->isExpanded());
                    _scroll->ensureWidgetVisible(t, 0, 0);
                }
                return true;
            }
            if (mods != Qt::NoModifier) return false;
            _putSelected();
            return true;
        default:
            return false;
    }
}

// Brings tiles, selection and expansion in line with a new answer.
void SearchOverlay::_showResults(std::vector<store::BufferSummary> results, bool narrowed) {
    // Has to read results before the move below takes its contents.
    _noMatches->setVisible(narrowed && results.empty());
    _results = std::move(results);
    // Open records missing from this answer are forgotten: with 7 and 9 open and an answer holding
    // 9 and 12, only 9 stays, and 7 comes back collapsed if a later search finds it.
    std::set<qint64> stillExpanded;
    for (const auto& r : _results)
        if (_expanded.count(r.id)) stillExpanded.insert(r.id);
    _expanded = std::move(stillExpanded);

    // Tiles are reused from one answer to the next: typing replaces up to 50 results per key.
    _list->setUpdatesEnabled(false);
    while (_tiles.size() > _results.size()) {
        delete _tiles.back();
        _tiles.pop_back();
    }
    while (_tiles.size() < _results.size()) {
        auto* t = new BufferResultTile(_list);
        // The id comes as an argument because the tile will show other records later; one captured
        // here would go stale.
        t->onExpandedChanged = [this](qint64 id, bool expanded) {
            if (expanded)
                _expanded.insert(id);
            else
                _expanded.erase(id);
        };
        // The tile count is also the stretch's position: with 3 tiles at 0 to 2 the new one goes
        // in at 3 and the stretch moves to 4.
        _listLayout->insertWidget(int(_tiles.size()), t);
        _tiles.push_back(t);
    }
    for (size_t i = 0; i < _results.size(); ++i) {
        _tiles[i]->setRecord(_results[i], _expanded.count(_results[i].id) > 0);
        _tiles[i]->setSelected(false);
    }
    // Each new answer selects its newest result.
    _selected = -1;
    _select(0);
    _list->setUpdatesEnabled(true);
    // Sent once tiles and selection agree, for empty answers too, but not for a failed search.
    emit resultsShown();
}

void SearchOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show takes the focus; later ones leave it where it is.
    if (_focused) return;
    _focused = true;
    _field->setFocus(Qt::OtherFocusReason);
}

void SearchOverlay::keyPressEvent(QKeyEvent* event) {
    // PanelKeyboard takes Escape first while the focus is in the overlay; this handles one
    // delivered to the overlay without it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (_onClose) _onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The order decides who gets a key: the window's bindings, then the list, then the field as text.
bool SearchOverlay::eventFilter(QObject* watched, QEvent* event) {
    // The window's keys (Command+F closes the overlay again) pass the field untyped.
    if (watched == _field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (chrome::WindowBindings::isBound(key->modifiers(), key->key())) {
            // Returning true keeps the key from the field, while ignoring it lets Qt offer it to
            // the parent widgets, up to the window.
            key->ignore();
            return true;
        }
        if (_listKey(key)) {
            key->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SearchOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kOverlayBackground));
}

}  // namespace pellwyn::panels
