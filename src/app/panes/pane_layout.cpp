/*
 * Places the main widget and the panes below and to the right of it, and swaps each pane between a
 * full frame with a terminal view and a thin strip. The panes are borrowed PaneInfo objects;
 * _entries pairs each with its two widgets, which are built the first time they are needed and
 * then hidden or shown. setPanes, setMinimized and resizing change the state and then call
 * _arrange, which alone sets positions and visibility. Header buttons and strips report back
 * through the pane's id. Closing is only passed to onClose; the pane leaves the layout when a
 * later setPanes no longer lists it.
 */
#include "app/panes/pane_layout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "app/chrome/chrome_style.h"
#include "app/chrome/icon_font.h"
#include "app/panes/pane_manager.h"
#include "app/tab/tab_view.h"
#include "core/panes/pane_geometry.h"

namespace pellwyn::panes {

namespace {
constexpr QRgb kHeaderBackground = 0xFF16162A;
constexpr int kHeaderIcon = 13;
constexpr int kHeaderButton = 20;
constexpr int kStripIcon = 12;
constexpr int kLabelPixelSize = 11;
}  // namespace

// A small icon button of a pane header.
class HeaderButton : public QAbstractButton {
  public:
    HeaderButton(chrome::Icon icon, const QString& tooltip, QWidget* parent)
        : QAbstractButton(parent), _icon(icon) {
        setToolTip(tooltip);
        // A click does not give the button itself the keyboard focus, so it cannot take typing
        // away from a terminal.
        setFocusPolicy(Qt::NoFocus);
        // Qt then repaints the button when the pointer enters or leaves, which paintEvent relies
        // on for its underMouse() highlight.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(kHeaderButton, kHeaderButton);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(chrome::withOpacity(chrome::kAccent, 0.20));
            p.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        chrome::paintIcon(p, QRectF(rect()), _icon, kHeaderIcon, chrome::whiteAlpha(0.54));
    }

  private:
    chrome::Icon _icon;
};

// The header over a shown pane: terminal icon, label (cut with an ellipsis), minimise, close.
class PaneHeader : public QWidget {
  public:
    // The label is copied here, so a later change to the pane's label does not reach a header that
    // already exists.
    PaneHeader(const QString& label, QWidget* parent) : QWidget(parent), _label(label) {
        setFixedHeight(kHeaderHeight);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 4, 0);
        row->setSpacing(2);
        // The stretch pushes both buttons to the right edge. The icon and label are painted rather
        // than laid out, in the space it leaves.
        row->addStretch(1);
        minimize = new HeaderButton(chrome::Icon::Minimize, QStringLiteral("Minimise"), this);
        minimize->setObjectName(QStringLiteral("paneMinimize"));
        close = new HeaderButton(chrome::Icon::Close, QStringLiteral("Close"), this);
        close->setObjectName(QStringLiteral("paneClose"));
        row->addWidget(minimize);
        row->addWidget(close);
    }
    HeaderButton* minimize;
    HeaderButton* close;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(kHeaderBackground));
        const QRectF icon(8, 0, kHeaderIcon + 2, height());
        chrome::paintIcon(p, icon, chrome::Icon::Terminal, kHeaderIcon,
                          QColor::fromRgba(chrome::kAccent));
        const QFont font = chrome::uiFont(kLabelPixelSize);
        p.setFont(font);
        p.setPen(chrome::whiteAlpha(0.70));
        const int left = int(icon.right()) + 6;
        // The label ends 6 pixels before the minimise button, so it follows the layout. The icon
        // box ends at 8 + 15 = 23 and the text starts at 29; with the button at x = 250 the text
        // is 244 - 29 = 215 wide. In a very narrow pane the width stops at 0 instead of going
        // negative.
        const int right = minimize->geometry().left() - 6;
        const QRect text(left, 0, std::max(0, right - left), height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font).elidedText(_label, Qt::ElideRight, text.width()));
    }

  private:
    QString _label;
};

// A shown pane: the header over the terminal view, with a thin border on the top and left edges.
class PaneFrame : public QWidget {
  public:
    PaneFrame(PaneInfo* pane, double fontSize, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(1, 1, 0, 0);  // the border
        column->setSpacing(0);
        header = new PaneHeader(pane->label, this);
        view = new tab::TabView(pane, fontSize, this);
        column->addWidget(header);
        // The header has a fixed height, so the stretch factor gives the view all the remaining
        // height.
        column->addWidget(view, 1);
        // A click on the header focuses the pane's terminal, as a click in it does.
        setFocusPolicy(Qt::ClickFocus);
        setFocusProxy(view);
    }
    PaneHeader* header;
    tab::TabView* view;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Fills the whole frame, but the header and view lie over everything except the 1-pixel
        // margins at the top and left, which form the border.
        p.fillRect(rect(), QColor::fromRgba(chrome::kDivider));
    }
};

// The strip of a minimised pane: 22 pixels high under the main area for a bottom pane, 22 wide
// at the right edge for a right pane (its label then reads downwards). A click on the close icon
// closes the pane; a click anywhere else restores it.
class PaneStrip : public QWidget {
  public:
    PaneStrip(const QString& label, bool vertical, QWidget* parent)
        : QWidget(parent), _label(label), _vertical(vertical) {
        setCursor(Qt::PointingHandCursor);
        setToolTip(label);
    }
    std::function<void()> onRestore;
    std::function<void()> onClose;

    // Used for both painting and hit testing, so the icon and its click area stay together. It is
    // a square at the bottom of a vertical strip, or 4 pixels short of the right edge of a
    // horizontal one: with a width of 600 and a thickness of 22 it starts at x = 574.
    QRect closeRect() const {
        return _vertical ? QRect(0, height() - kStripThickness, width(), kStripThickness)
                         : QRect(width() - kStripThickness - 4, 0, kStripThickness, height());
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(kHeaderBackground));
        p.setPen(QColor::fromRgba(chrome::kDivider));
        if (_vertical)
            p.drawLine(0, 0, 0, height());
        else
            p.drawLine(0, 0, width(), 0);
        const QRect chevron = _vertical ? QRect(0, 2, width(), kStripThickness)
                                        : QRect(6, 0, kStripThickness, height());
        chrome::paintIcon(p, QRectF(chevron), chrome::Icon::ChevronRight, kStripIcon,
                          QColor::fromRgba(chrome::kAccent));
        chrome::paintIcon(p, QRectF(closeRect()), chrome::Icon::Close, kStripIcon,
                          chrome::whiteAlpha(0.38));
        const QFont font = chrome::uiFont(kLabelPixelSize);
        p.setFont(font);
        p.setPen(chrome::whiteAlpha(0.38));
        const QFontMetrics fm(font);
        if (_vertical) {
            const int top = chevron.bottom() + 4;
            // The text is turned to run down the strip, so its available length is a height. With
            // a height of 300 and a thickness of 22, the chevron's last row is 23, the text starts
            // at 27 and the close square at 278, leaving 278 - 4 - 27 = 247.
            const int length = std::max(0, closeRect().top() - 4 - top);
            p.save();
            p.translate(width() / 2.0 + fm.ascent() / 2.0 - fm.descent() / 2.0, top);
            p.rotate(90);
            p.drawText(QPoint(0, 0), fm.elidedText(_label, Qt::ElideRight, length));
            p.restore();
        } else {
            const int left = chevron.right() + 4;
            const QRect text(left, 0, std::max(0, closeRect().left() - 4 - left), height());
            p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                       fm.elidedText(_label, Qt::ElideRight, text.width()));
        }
    }
    // QWidget's own handler would ignore the press and let it pass to the parent. Accepting it
    // keeps the click with the strip, which acts on the release.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Letting go outside the strip cancels the click, and other buttons do nothing.
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        // Either may delete this strip.
        if (closeRect().contains(event->position().toPoint())) {
            if (onClose) onClose();
        } else if (onRestore) {
            onRestore();
        }
    }

  private:
    QString _label;
    bool _vertical;
};

// ------------------------------------------------------------------------------ PaneLayout

PaneLayout::PaneLayout(QWidget* mainArea, QWidget* parent) : QWidget(parent), _main(mainArea) {
    // The layout becomes the owner of the main widget. setParent() also hides a widget, hence the
    // show() that follows.
    _main->setParent(this);
    _main->show();
    // A click on a strip would otherwise hand the keyboard to the first focusable ancestor (the
    // window's frame), away from the terminal that had it; the layout takes such a click and
    // gives the focus back.
    setFocusPolicy(Qt::ClickFocus);
    // The signal covers the whole application. A null widget, as when the application loses focus,
    // leaves the remembered one in place, and the layout itself is skipped because focusInEvent
    // needs the widget that had the focus before it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now != this) _lastFocus = now;
    });
}

// Deletes the pane widgets while this object's members still exist; QWidget's destructor would
// delete them only after the members are gone. The main widget is left to that destructor.
PaneLayout::~PaneLayout() {
    clear();
}

// Deletes at once, unlike setPanes, so it must not be called from a handler of one of these
// widgets. The PaneInfo objects are not deleted.
void PaneLayout::clear() {
    for (Entry& e : _entries) {
        delete e.frame.data();
        delete e.strip.data();
    }
    _entries.clear();
}

// The result points into _entries and is valid only until that vector changes.
PaneLayout::Entry* PaneLayout::_find(const QString& id) {
    for (Entry& e : _entries)
        if (e.pane->id == id) return &e;
    return nullptr;
}

const PaneLayout::Entry* PaneLayout::_find(const QString& id) const {
    return const_cast<PaneLayout*>(this)->_find(id);
}

// Also returns the view of a minimised pane whose frame is hidden; it is null if the pane is
// unknown or has not had a frame yet. frameOf and stripOf need a visible widget.
tab::TabView* PaneLayout::viewOf(const QString& id) const {
    const Entry* e = _find(id);
    return e && e->frame ? e->frame->view : nullptr;
}

QWidget* PaneLayout::frameOf(const QString& id) const {
    const Entry* e = _find(id);
    return e && e->frame && e->frame->isVisible() ? e->frame.data() : nullptr;
}

QWidget* PaneLayout::stripOf(const QString& id) const {
    const Entry* e = _find(id);
    return e && e->strip && e->strip->isVisible() ? e->strip.data() : nullptr;
}

// Panes are matched by pointer, so one that is still listed keeps its widgets, and with them its
// running view.
void PaneLayout::setPanes(const std::vector<PaneInfo*>& bottom, const std::vector<PaneInfo*>& right,
                          double fontSize) {
    _fontSize = fontSize;
    std::vector<Entry> next;
    auto adopt = [&](PaneInfo* pane, bool isRight) {
        auto old = std::find_if(_entries.begin(), _entries.end(),
                                [pane](const Entry& e) { return e.pane == pane; });
        if (old != _entries.end()) {
            next.push_back(*old);
            // Taking adopted entries out leaves in _entries just the panes that are gone, which
            // the loop below then removes.
            _entries.erase(old);
        } else {
            next.push_back(Entry{pane, isRight, {}, {}});
        }
    };
    for (PaneInfo* pane : bottom) adopt(pane, false);
    for (PaneInfo* pane : right) adopt(pane, true);
    // Panes no longer listed: their widgets go once the event that closed them has returned (it
    // may be one of their own buttons).
    for (Entry& gone : _entries) {
        for (QWidget* w :
             {static_cast<QWidget*>(gone.frame.data()), static_cast<QWidget*>(gone.strip.data())}) {
            if (!w) continue;
            // The deletion waits for the event loop, so the widget is hidden now to keep it from
            // showing until then.
            w->hide();
            w->deleteLater();
        }
    }
    _entries = std::move(next);
    // Existing views take the new size here, later ones when _arrange creates them. Pane text is
    // one unit smaller than the given size: 14 becomes 13.
    for (Entry& e : _entries)
        if (e.frame) e.frame->view->setFontSize(_fontSize - 1);
    _arrange();
}

// Does nothing for an unknown id or an unchanged state. The new state is stored in the PaneInfo
// itself, where _arrange reads it.
void PaneLayout::setMinimized(const QString& id, bool minimized) {
    Entry* e = _find(id);
    if (!e || e->pane->minimized == minimized) return;
    // Must be read before _arrange(), because hiding the frame moves the focus out of it.
    const bool hadFocus = e->frame && e->frame->isAncestorOf(QApplication::focusWidget());
    e->pane->minimized = minimized;
    _arrange();
    if (hadFocus && minimized) emit focusReleased();
}

// The remembered widget may since have been hidden with its pane, or belong to another window;
// focusReleased then leaves the choice of a new focus to the listener.
void PaneLayout::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (_lastFocus && _lastFocus->isVisible() && _lastFocus->window() == window())
        _lastFocus->setFocus(Qt::OtherFocusReason);
    else
        emit focusReleased();
}

void PaneLayout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _arrange();
}

void PaneLayout::_arrange() {
    std::vector<PaneSlot> bottomSlots;
    std::vector<PaneSlot> rightSlots;
    for (const Entry& e : _entries)
        (e.right ? rightSlots : bottomSlots).push_back({e.pane->size, e.pane->minimized});
    const QSize windowSize = window() ? window()->size() : size();
    const PaneArrangement arrangement = arrangePanes(size(), windowSize, rightSlots, bottomSlots);
    _main->setGeometry(arrangement.main);

    size_t bottomIndex = 0;
    size_t rightIndex = 0;
    for (Entry& e : _entries) {
        // Each entry must take exactly one rectangle, minimised or not, in the order the slots
        // were filled. Entries A (bottom), B (right), C (bottom) get bottom[0], right[0] and
        // bottom[1].
        const QRect rect =
            e.right ? arrangement.right[rightIndex++] : arrangement.bottom[bottomIndex++];
        // The callbacks outlive this loop and setPanes replaces the entries, so they capture a
        // copy of the id rather than a reference to the entry.
        const QString id = e.pane->id;
        if (e.pane->minimized) {
            // The frame is only hidden, so restoring the pane brings back the same view.
            if (e.frame) e.frame->hide();
            if (!e.strip) {
                e.strip = new PaneStrip(e.pane->label, e.right, this);
                e.strip->onRestore = [this, id] { setMinimized(id, false); };
                e.strip->onClose = [this, id] {
                    if (onClose) onClose(id);
                };
            }
            e.strip->setGeometry(rect);
            e.strip->show();
        } else {
            if (e.strip) e.strip->hide();
            if (!e.frame) {
                e.frame = new PaneFrame(e.pane, _fontSize - 1, this);
                connect(e.frame->header->minimize, &QAbstractButton::clicked, this,
                        [this, id] { setMinimized(id, true); });
                connect(e.frame->header->close, &QAbstractButton::clicked, this, [this, id] {
                    if (onClose) onClose(id);
                });
                // Runs once for each new frame, before it is positioned and shown.
                if (onViewCreated) onViewCreated(e.frame->view);
            }
            e.frame->setGeometry(rect);
            e.frame->show();
        }
    }
}

}  // namespace pellwyn::panes
