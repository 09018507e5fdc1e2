/*
 * Builds the strip along the top of the window: the name, the text menus, the icon buttons and a
 * location mark. Everything clickable is wired from the WindowOperations passed to the Toolbar
 * constructor, with buildToolbarMenus turning them into menu entries and a local table into icon
 * buttons. Several operations are reachable both ways, such as the palette, the search and a new
 * tab. The menu buttons open a DropDownList on a click, the icon buttons invoke their operation
 * directly, and the location mark takes no mouse input.
 */
#include "app/chrome/toolbar.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/chrome/chrome_style.h"
#include "app/chrome/key_bindings.h"

namespace pellwyn::chrome {

namespace {
constexpr int kMenuPixelSize = 12;
constexpr int kMenuPadding = 8;
constexpr int kIconPixelSize = 16;
constexpr int kIconPadding = 6;
constexpr int kLocationTextPixelSize = 11;
constexpr int kLocationDot = 8;
constexpr int kLocationGap = 6;
constexpr int kLocationPadX = 8;
constexpr int kLocationPadY = 4;
}  // namespace

// Each entry carries its text, its shortcut label and a copy of the operation, so the menus don't
// depend on `ops` afterwards. An empty label marks an entry without a shortcut text. The labels
// are display only; nothing here binds a key. Quit spells out its label per platform, as its
// combination differs by more than the modifier's name, while the others go through shortcutLabel.
std::vector<ToolbarMenu> buildToolbarMenus(const WindowOperations& ops) {
    return {
        {QStringLiteral("File"),
         {
             {QStringLiteral("New Tab"), shortcutLabel(QStringLiteral("Cmd+T")), ops.addTab},
             {QStringLiteral("Close Tab"), shortcutLabel(QStringLiteral("Cmd+W")),
              ops.closeActiveTab},
#ifdef Q_OS_MACOS
             {QStringLiteral("Quit"), QStringLiteral("Cmd+Q"), ops.quit},
#else
             {QStringLiteral("Quit"), QStringLiteral("Ctrl+Shift+Q"), ops.quit},
#endif
         }},
        {QStringLiteral("Edit"),
         {
             {QStringLiteral("Find in Buffers"), shortcutLabel(QStringLiteral("Cmd+F")),
              ops.toggleSearch},
             {QStringLiteral("Session History"), shortcutLabel(QStringLiteral("Cmd+Shift+H")),
              ops.showSessionBrowser},
             {QStringLiteral("Command Palette"), shortcutLabel(QStringLiteral("Cmd+Shift+P")),
              ops.togglePalette},
         }},
        {QStringLiteral("View"),
         {
             {QStringLiteral("Toggle Sidebar"), shortcutLabel(QStringLiteral("Cmd+B")),
              ops.toggleSidebar},
             {QStringLiteral("Live Changes"), QString(), ops.toggleDiffPane},
             {QStringLiteral("Split Right"), QString(), ops.splitHorizontal},
             {QStringLiteral("Split Down"), QString(), ops.splitVertical},
         }},
    };
}

// ---- ToolbarMenuButton -------------------------------------------------------------------

ToolbarMenuButton::ToolbarMenuButton(ToolbarMenu menu, QWidget* parent)
    : QAbstractButton(parent), _menu(std::move(menu)) {
    setText(_menu.label);
    setFont(uiFont(kMenuPixelSize));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { openList(); });
}

// The padding counts on both sides: a label 24 pixels wide gives a button 40 wide. The full
// toolbar height makes the whole strip above and below the text clickable.
QSize ToolbarMenuButton::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2 * kMenuPadding, kToolbarHeight};
}

// Closes the list from an earlier click before making a new one, so that a button doesn't stack
// lists. The position is converted to global coordinates for popupAt, and the new list is returned
// to the caller as well as kept.
DropDownList* ToolbarMenuButton::openList() {
    if (_list) _list->close();
    _list = new DropDownList(_menu.items, this);
    // Just under the toolbar: 38 below the button's top edge.
    _list->popupAt(mapToGlobal(QPoint(0, kToolbarHeight)));
    return _list;
}

void ToolbarMenuButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(whiteAlpha(0.70));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- ToolbarButton -----------------------------------------------------------------------

ToolbarButton::ToolbarButton(Icon icon, const QString& tooltip, Operation onPressed,
                             QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _onPressed(std::move(onPressed)) {
    // The tooltip is the only text this button has, since it paints just an icon.
    setToolTip(tooltip);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] { invoke(_onPressed); });
}

QSize ToolbarButton::sizeHint() const {
    // 16 + 2 * 6 gives 28, so the cap of 30 takes effect only if the icon or its padding grows.
    const int side = std::min(30, kIconPixelSize + 2 * kIconPadding);
    return {side, side};
}

// paintEvent draws the accent circle only under the mouse, so a repaint is needed on entering and
// again on leaving.
void ToolbarButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    update();
}

void ToolbarButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

void ToolbarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(kAccent, 0.20));
        // Drawn before the icon, which has to lie on top of the highlight.
        p.drawEllipse(QRectF(rect()));
    }
    paintIcon(p, QRectF(rect()), _icon, kIconPixelSize, whiteAlpha(0.54));
}

// ---- LocationIndicator -------------------------------------------------------------------

LocationIndicator::LocationIndicator(QWidget* parent) : QWidget(parent) {
    // Set before the size is fixed below, because sizeHint measures the text in this font.
    setFont(monoFont(kLocationTextPixelSize));
    setFocusPolicy(Qt::NoFocus);
    // Mouse events pass through to the toolbar beneath, as if the mark were not there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

// The height follows the taller of dot and text: with a font 14 high it is 14 + 2 * 4 = 22. A text
// 33 wide gives a width of 16 + 8 + 6 + 33 = 63. paintEvent places the text from the same
// constants, so a change to the text or the spacing has to be made in both.
QSize LocationIndicator::sizeHint() const {
    const QFontMetrics fm(font());
    const int textW = fm.horizontalAdvance(QStringLiteral("local"));
    const int h = std::max(kLocationDot, fm.height()) + 2 * kLocationPadY;
    return {2 * kLocationPadX + kLocationDot + kLocationGap + textW, h};
}

void LocationIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kLocationBoxBackground));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    p.setBrush(QColor::fromRgba(kGreen));
    const qreal cy = height() / 2.0;
    p.drawEllipse(QRectF(kLocationPadX, cy - kLocationDot / 2.0, kLocationDot, kLocationDot));
    p.setFont(font());
    p.setPen(whiteAlpha(0.54));
    // The text starts at 8 + 8 + 6 = 22; in a mark 63 wide that leaves 63 - 22 - 8 = 33 pixels,
    // exactly what sizeHint measured.
    const int textX = kLocationPadX + kLocationDot + kLocationGap;
    p.drawText(QRect(textX, 0, width() - textX - kLocationPadX, height()),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("local"));
}

// ---- Toolbar -----------------------------------------------------------------------------

Toolbar::Toolbar(const WindowOperations& ops, QWidget* parent) : QWidget(parent) {
    setFixedHeight(kToolbarHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);

    _name = new QLabel(QStringLiteral("Pellwyn"), this);
    _name->setFont(monoFont(13, QFont::DemiBold));
    QPalette namePalette = _name->palette();
    // QLabel draws its text in the WindowText role, so that is the one to change for the accent
    // colour.
    namePalette.setColor(QPalette::WindowText, QColor::fromRgba(kAccent));
    _name->setPalette(namePalette);
    row->addWidget(_name, 0, Qt::AlignVCenter);
    row->addSpacing(16);

    for (ToolbarMenu& menu : buildToolbarMenus(ops)) {
        // The menus are a temporary made for this loop, so each can be moved into its button
        // rather than copied.
        auto* button = new ToolbarMenuButton(std::move(menu), this);
        _menuButtons.push_back(button);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    // Takes up all spare width, which pushes the icon buttons and the location mark to the right
    // edge.
    row->addStretch(1);

    struct ButtonEntry {
        Icon icon;
        QString tooltip;
        Operation op;
    };
    // The row shows the buttons in this order. "Split pane" runs the same operation as "Split
    // Right" in the View menu.
    const ButtonEntry entries[] = {
        {Icon::Sparkle, QStringLiteral("Command Palette"), ops.togglePalette},
        {Icon::Search,
         QStringLiteral("Search buffers (%1)").arg(shortcutLabel(QStringLiteral("Cmd+F"))),
         ops.toggleSearch},
        {Icon::Split, QStringLiteral("Split pane"), ops.splitHorizontal},
        {Icon::Add, QStringLiteral("New tab (%1)").arg(shortcutLabel(QStringLiteral("Cmd+T"))),
         ops.addTab},
    };
    for (const ButtonEntry& entry : entries) {
        auto* button = new ToolbarButton(entry.icon, entry.tooltip, entry.op, this);
        _buttons.push_back(button);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    row->addSpacing(4);
    _location = new LocationIndicator(this);
    row->addWidget(_location, 0, Qt::AlignVCenter);
}

void Toolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kToolbarBackground));
}

}  // namespace pellwyn::chrome
