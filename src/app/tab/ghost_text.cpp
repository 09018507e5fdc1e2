#include "app/tab/ghost_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "app/chrome/icon_font.h"
#include "app/tab/tab_session.h"
#include "app/terminal_view.h"
#include "app/theme.h"
#include "core/ghost/ghost_text_state.h"

namespace pellwyn::tab {

namespace {

constexpr int kPadding = 12;
constexpr int kGap = 8;
constexpr int kIconSize = 14;
constexpr int kTextPixels = 13;
constexpr int kBadgePixels = 11;
constexpr QRgb kTypedGrey = 0xFFBDBDBD;

QFont monoFont(int pixels) {
    QFont font;
    font.setFamilies(theme::terminalFontFamilies());
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixels);
    return font;
}

}  // namespace

GhostTextOverlay::GhostTextOverlay(TabSession* data, TerminalView* view,
                                   std::function<void(const QString&)> onAccept, QWidget*)
    : QWidget(view),
      _state(new ghost::GhostTextOverlayState(data->terminal(), data->aiService(),
                                              data->bufferStore(), std::move(onAccept), nullptr,
                                              this)),
      _view(view) {
    setObjectName(QStringLiteral("ghostText"));
    setFixedHeight(kHeight);
    // Over the terminal: clicks and drags go to the cells below (selection, links).
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only where the user is at the shell's own prompt is the typed line a command to complete.
    _state->setPromptCheck([data] { return data->atShellPrompt(); });
    view->installEventFilter(this);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    hide();  // nothing to show yet: no space taken

    // Change notices only mark the terminal as changed (a flood brings thousands); the typed
    // command is read once per frame the view draws, after it.
    connect(data, &TabSession::screenChanged, this, [this] { _dirty = true; });
    connect(view, &TerminalView::frameDrawn, this, &GhostTextOverlay::_onFrame,
            Qt::QueuedConnection);
    connect(_state, &ghost::GhostTextOverlayState::changed, this,
            &GhostTextOverlay::_onStateChanged);

    _spin.setInterval(80);
    connect(&_spin, &QTimer::timeout, this, [this] {
        _spinStep = (_spinStep + 1) % 12;
        update();
    });
}

GhostTextOverlay::~GhostTextOverlay() {
    _state->dispose();
}

bool GhostTextOverlay::hasSuggestion() const {
    return _state->hasSuggestion();
}

void GhostTextOverlay::acceptSuggestion() {
    _state->acceptSuggestion();
}

QSize GhostTextOverlay::sizeHint() const {
    return {200, kHeight};
}

bool GhostTextOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _view && event->type() == QEvent::Resize) _place();
    return QWidget::eventFilter(watched, event);
}

// Over the bottom of the view; when the cursor's row is down there, just above it, so the line
// being typed stays in sight.
void GhostTextOverlay::_place() {
    int top = _view->height() - kHeight;
    const QRect cursor = _view->cursorCellRect();
    if (!cursor.isEmpty() && cursor.bottom() >= top) top = cursor.top() - kHeight;
    top = std::max(0, top);
    const QRect target(0, top, _view->width(), kHeight);
    if (geometry() != target) setGeometry(target);
}

void GhostTextOverlay::_onFrame() {
    if (isVisible()) _place();
    if (!_dirty) return;
    _dirty = false;
    _state->onTerminalChange();
}

void GhostTextOverlay::_onStateChanged() {
    const bool loading = _state->loading();
    const bool show = loading || _state->hasSuggestion();
    if (show) {
        _place();
        raise();
    }
    setVisible(show);
    if (loading && !_spin.isActive()) {
        _spinStep = 0;
        _spin.start();
    } else if (!loading) {
        _spin.stop();
    }
    update();
}

void GhostTextOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = theme::color(theme::kViolet);
    p.fillRect(rect(), theme::color(theme::terminalColors().background));
    // The thin line that parts the strip from the terminal above.
    QColor border = accent;
    border.setAlpha(77);
    p.fillRect(QRect(0, 0, width(), 1), border);

    const QRect inner(kPadding, 1, std::max(0, width() - 2 * kPadding), height() - 1);
    const QFont font = monoFont(kTextPixels);
    p.setFont(font);
    const QFontMetrics fm(font);

    if (_state->loading()) {
        // A small spinning arc, then "thinking...".
        const int d = 12;
        const QRectF arc(inner.left() + 1, inner.center().y() - d / 2.0 + 1, d - 2, d - 2);
        p.setPen(QPen(accent, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(arc, -_spinStep * 30 * 16, 270 * 16);
        p.setPen(accent);
        p.drawText(
            QRect(inner.left() + d + kGap, inner.top(), inner.width() - d - kGap, inner.height()),
            Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("thinking..."));
        return;
    }
    if (!_state->hasSuggestion()) return;

    // The badge at the right end.
    const QString badgeText = QStringLiteral("Tab to accept");
    const QFont badgeFont = [] {
        QFont f;
        f.setPixelSize(kBadgePixels);
        return f;
    }();
    const QFontMetrics bfm(badgeFont);
    const int badgeWidth = bfm.horizontalAdvance(badgeText) + 12;
    const int badgeHeight = bfm.height() + 4;
    const QRect badge(inner.right() - badgeWidth + 1, inner.center().y() - badgeHeight / 2 + 1,
                      badgeWidth, badgeHeight);
    QColor faint = accent;
    faint.setAlpha(38);
    p.setPen(Qt::NoPen);
    p.setBrush(faint);
    p.drawRoundedRect(badge, 4, 4);
    p.setFont(badgeFont);
    p.setPen(accent);
    p.drawText(badge, Qt::AlignCenter, badgeText);

    // The sparkle, then the typed text and the completion, clipped before the badge.
    chrome::paintIcon(
        p, QRectF(inner.left(), inner.center().y() - kIconSize / 2.0 + 1, kIconSize, kIconSize),
        chrome::Icon::Sparkle, kIconSize, accent);
    const int textLeft = inner.left() + kIconSize + kGap;
    const QRect textRect(textLeft, inner.top(), std::max(0, badge.left() - kGap - textLeft),
                         inner.height());
    p.setClipRect(textRect);
    p.setFont(font);
    const QString typed = _state->currentInput();
    p.setPen(QColor::fromRgba(kTypedGrey));
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, typed);
    const int typedWidth = fm.horizontalAdvance(typed);
    p.setPen(accent);
    p.drawText(textRect.adjusted(typedWidth, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
               *_state->suggestion());
}

}  // namespace pellwyn::tab
