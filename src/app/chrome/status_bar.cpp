/*
 * Lays out and updates the one-line status bar: AI indicator, latency, notices, tab count, current
 * directory, record count and redaction mark. refresh copies a state object into the labels and
 * then asks for a new record count, which arrives through a callback. Count requests are numbered
 * and at most one runs at a time; requests made meanwhile are merged into a single follow-up. The
 * directory is the flexible element, shortened with an ellipsis when the fixed labels need the
 * room.
 */
#include "app/chrome/status_bar.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "app/chrome/chrome_style.h"

namespace pellwyn::chrome {

namespace {
constexpr int kTextPixelSize = 10;
constexpr int kIconPixelSize = 12;
constexpr int kSeparatorGap = 8;
constexpr QRgb kFailureRed = 0xFFF7768E;  // errors
}  // namespace

// A missing key outranks everything else, so a chosen model is not shown without one. With a key,
// the model name is used as given, and an empty name falls back to a default for the provider.
QString aiIndicatorLabel(bool keyConfigured, AiProviderKind provider, const QString& model) {
    if (!keyConfigured) return QStringLiteral("AI off");
    if (!model.isEmpty()) return model;
    return provider == AiProviderKind::Anthropic ? QStringLiteral("Sonnet 5")
                                                 : QStringLiteral("GPT-5 mini");
}

// Returns nothing when there is no sensible figure to show: NaN, infinity, zero or a negative
// average.
std::optional<QString> latencyText(double averageMs) {
    if (!std::isfinite(averageMs) || averageMs <= 0.0) return std::nullopt;
    const double rounded = std::floor(averageMs + 0.5);  // a half goes up
    // 12.5 becomes "~13ms", while 0.4 rounds to 0 and shows nothing. The upper bound keeps the
    // cast to long long within range.
    if (rounded <= 0.0 || rounded > 1e12) return std::nullopt;
    return QStringLiteral("~%1ms").arg(static_cast<long long>(rounded));
}

QString tabCountText(int tabs) {
    return QString::number(tabs) + QStringLiteral(" tab") +
           (tabs == 1 ? QString() : QStringLiteral("s"));
}

QString bufferCountText(int buffers) {
    return QString::number(buffers) +
           (buffers == 1 ? QStringLiteral(" record") : QStringLiteral(" records"));
}

// ---- ElidedLabel -------------------------------------------------------------------------

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    // The size hint depends on the text, so the layout has to be told that it changed.
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color) {
    _color = color;
    update();
}

QString ElidedLabel::displayedText() const {
    // Computed from the current width on each call, so a resize needs no extra bookkeeping.
    return QFontMetrics(font()).elidedText(_text, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(_text), fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    // A minimum width of 0 lets the layout shrink this label freely, so a long path does not force
    // the window wider.
    return {0, QFontMetrics(font()).height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(_color);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, displayedText());
}

// ---- IconLabel ---------------------------------------------------------------------------

IconLabel::IconLabel(Icon icon, int pixelSize, QWidget* parent)
    : QWidget(parent), _icon(icon), _pixelSize(pixelSize) {
    setFixedSize(pixelSize, pixelSize);
}

void IconLabel::setColor(const QColor& color) {
    _color = color;
    update();
}

QSize IconLabel::sizeHint() const {
    return {_pixelSize, _pixelSize};
}

void IconLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintIcon(p, QRectF(rect()), _icon, _pixelSize, _color);
}

// ---- StatusBar ---------------------------------------------------------------------------

QLabel* StatusBar::_makeText(const QString& text, const QColor& color) {
    auto* label = new QLabel(text, this);
    label->setFont(monoFont(kTextPixelSize));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    // Fixed width means the label keeps its size hint, leaving the shrinking to the directory
    // label.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kStatusBarHeight);
    setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    // One pixel at the top is the border line.
    row->setContentsMargins(8, 1, 8, 0);
    row->setSpacing(0);

    const QColor dim = QColor::fromRgba(kDimGrey);
    const QColor veryDim = QColor::fromRgba(kVeryDimGrey);
    const QColor plain = QColor::fromRgba(kStatusText);
    const QColor green = QColor::fromRgba(kGreen);

    _aiIcon = new IconLabel(Icon::Sparkle, kIconPixelSize, this);
    row->addWidget(_aiIcon, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    _aiLabel = _makeText(aiIndicatorLabel(false, AiProviderKind::Anthropic), dim);
    row->addWidget(_aiLabel);
    _latency = _makeText(QString(), dim);
    _latency->setContentsMargins(6, 0, 0, 0);
    // Hidden until refresh has a latency worth showing; the notice and store failure labels start
    // hidden in the same way.
    _latency->hide();
    row->addWidget(_latency);
    _notice = _makeText(QString(), QColor::fromRgba(kFailureRed));
    _notice->setContentsMargins(kSeparatorGap, 0, 0, 0);
    _notice->hide();
    row->addWidget(_notice);

    auto addSeparator = [&] {
        QLabel* sep = _makeText(QStringLiteral("|"), veryDim);
        sep->setContentsMargins(kSeparatorGap, 0, kSeparatorGap, 0);
        row->addWidget(sep);
    };
    addSeparator();
    _tabs = _makeText(tabCountText(0), plain);
    row->addWidget(_tabs);
    addSeparator();

    _cwd = new ElidedLabel(this);
    _cwd->setFont(monoFont(kTextPixelSize));
    _cwd->setColor(dim);
    // The stretch of 1 gives the directory the spare width and pushes what follows to the right
    // edge.
    row->addWidget(_cwd, 1);
    row->addSpacing(8);

    _buffers = _makeText(bufferCountText(0), plain);
    row->addWidget(_buffers);
    _storeFailure = _makeText(QStringLiteral("history not saved"), QColor::fromRgba(kFailureRed));
    _storeFailure->setContentsMargins(kSeparatorGap, 0, 0, 0);
    _storeFailure->hide();
    row->addWidget(_storeFailure);
    row->addSpacing(12);

    _shield = new IconLabel(Icon::Shield, kIconPixelSize, this);
    _shield->setColor(green);
    row->addWidget(_shield, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    _redaction = _makeText(QStringLiteral("redaction on"), green);
    row->addWidget(_redaction);

    // Sets the starting texts and colours by the same path as later updates. No query is set yet,
    // so this requests no count.
    refresh(StatusBarState{});
}

void StatusBar::showStoreFailure(int failedWrites, const QString& lastError) {
    _storeFailure->setToolTip(QStringLiteral("History writes failed: %1. Last error: %2")
                                  .arg(failedWrites)
                                  .arg(lastError));
    _storeFailure->show();
}

void StatusBar::clearStoreFailure() {
    _storeFailure->setToolTip(QString());
    _storeFailure->hide();
}

// Storing the query does not run it; the count stays as it was until the next refresh or
// refreshBufferCount.
void StatusBar::setBufferCountQuery(BufferCountQuery query) {
    _query = std::move(query);
}

void StatusBar::refresh(const StatusBarState& state) {
    const QColor iconColor =
        state.aiKeyConfigured ? QColor::fromRgba(kAccent) : QColor::fromRgba(kDimGrey);
    _aiIcon->setColor(iconColor);
    _aiLabel->setText(aiIndicatorLabel(state.aiKeyConfigured, state.provider, state.model));
    QPalette pal = _aiLabel->palette();
    // The label takes the icon's colour, so both change together when a key is configured or
    // removed.
    pal.setColor(QPalette::WindowText, iconColor);
    _aiLabel->setPalette(pal);

    const std::optional<QString> latency = latencyText(state.averageLatencyMs);
    // The text is cleared as well as hidden, so no old figure stays in the label.
    _latency->setText(latency.value_or(QString()));
    _latency->setVisible(latency.has_value());

    // The bar has one line: the notices share it, and each is the tooltip's line in full.
    _notice->setText(state.notices.join(QStringLiteral("; ")));
    _notice->setToolTip(state.notices.join(u'\n'));
    _notice->setVisible(!state.notices.isEmpty());

    _tabs->setText(tabCountText(state.tabCount));
    _cwd->setText(state.currentCwd);
    refreshBufferCount();
}

void StatusBar::refreshBufferCount() {
    if (!_query) return;
    // Only the newest request's answer counts; an older one arriving late is dropped.
    ++_queryGeneration;
    // Suppose three requests come in quick succession. The first starts as generation 1, and the
    // other two raise the number to 3 and set the waiting flag. The answer to 1 is then dropped as
    // outdated, and one follow-up runs as generation 3.
    if (_countInFlight) {
        _countWaiting = true;
        return;
    }
    _startBufferCount();
}

void StatusBar::_startBufferCount() {
    // Both flags are set before the query is called: if it answers at once, the callback clears
    // the in-flight flag, and setting it afterwards would block later counts. For the same reason
    // the query has to call back for each request, or no further count starts.
    _countInFlight = true;
    _countWaiting = false;
    const unsigned generation = _queryGeneration;
    // The answer may come after the bar is destroyed; the callback checks this pointer before
    // touching a member. It has to run on the GUI thread, since it updates a label.
    QPointer<StatusBar> self(this);
    // The query may answer before it returns (there is no store to ask).
    _query([self, generation](std::optional<int> count) {
        if (!self) return;
        self->_countInFlight = false;
        // An answer without a value is shown as 0 records.
        if (generation == self->_queryGeneration) self->_setBufferCount(count ? *count : 0);
        // Checked even when the answer was dropped, because a request that came in meanwhile
        // relies on this to get started.
        if (self->_countWaiting) self->_startBufferCount();
    });
}

void StatusBar::showBufferCount(int count) {
    // Raising the generation makes a query still in flight outdated, so its late answer cannot
    // overwrite the count given here.
    ++_queryGeneration;
    _setBufferCount(count);
}

void StatusBar::_setBufferCount(int count) {
    // A negative count is shown as 0.
    _bufferCount = std::max(count, 0);
    _buffers->setText(bufferCountText(_bufferCount));
    // Counts the values accepted, from a query or from showBufferCount; dropped answers are not
    // included.
    ++_bufferCountAnswers;
}

void StatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kStatusBarBackground));
    // Fills the one-pixel top margin that the constructor keeps free of labels.
    p.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(kStatusBarBorder));
}

// The bar only displays: clicks end here and change nothing, not even the focus.
void StatusBar::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void StatusBar::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void StatusBar::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

}  // namespace pellwyn::chrome
