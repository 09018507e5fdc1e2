/*
 * Turns a scan of the current directory into a flat list of rows for git state, scripts, Docker
 * services and files, and hands a clicked row's command to a callback. The panel starts scans when
 * it is shown, on a timer and when the directory changes, one at a time. A result goes through
 * sidebarRows, which builds plain row data, to the list, which paints the rows itself instead of
 * making a widget for each. A row's command decides whether it reacts to the mouse: an empty one
 * makes it plain text.
 */
#include "app/panels/sidebar_panel.h"

#include "app/panels/panel_keyboard.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/chrome/chrome_style.h"
#include "app/chrome/loading_view.h"
#include "app/theme.h"
#include "core/diff/git_process.h"
#include "core/project/project_scan.h"
#include "core/text/shell_word.h"

namespace pellwyn::panels {

using chrome::Icon;
using chrome::whiteAlpha;

namespace {

// The shared status colours.
using theme::kAmber;
using theme::kBlue;
using theme::kCyan;
using theme::kGreen;
using theme::kRed;

constexpr int kTitleHeight = 34;
constexpr int kLeft = 12;
constexpr int kCompactLeft = 26;

QColor rgba(QRgb value) {
    return QColor::fromRgba(value);
}

// Section rows get no command, so the list neither highlights them nor reacts to a click on them.
SidebarRow section(const char* title) {
    SidebarRow row;
    row.kind = SidebarRowKind::Section;
    row.label = QString::fromLatin1(title).toUpper();
    row.labelColor = whiteAlpha(0.30);
    return row;
}

SidebarRow infoRow(Icon icon, const QString& label, const QColor& color, bool compact) {
    SidebarRow row;
    row.kind = SidebarRowKind::Info;
    row.icon = icon;
    row.label = label;
    row.iconColor = color;
    row.labelColor = color;
    row.compact = compact;
    return row;
}

// Stands for the rows that a limit cut off; `hidden` is the number left out, not the total.
SidebarRow moreRow(qsizetype hidden) {
    return infoRow(Icon::MoreHoriz, QStringLiteral("+%1 more").arg(hidden), whiteAlpha(0.24), true);
}

SidebarRow fileRow(const QString& cwd, const project::DirectoryEntry& entry) {
    SidebarRow row;
    row.kind = SidebarRowKind::File;
    row.label = entry.name;
    row.isDir = entry.isDir;
    // The parent entry starts with a dot too, but must not be dimmed like a hidden file.
    row.isHidden = entry.name.startsWith(QLatin1Char('.')) && entry.name != QLatin1String("..");
    // On Unix a directory's execute bit means that it may be entered, so the flag counts for files
    // only.
    row.isExecutable = !entry.isDir && entry.isExecutable;
    row.command = fileRowCommand(cwd, entry);
    // The order decides for entries that fit several cases: a hidden directory keeps its blue icon
    // and gets a dimmer label, and a hidden executable is shown green like any other executable.
    if (row.isDir) {
        row.icon = Icon::Folder;
        row.iconColor = rgba(kBlue);
        row.labelColor = whiteAlpha(row.isHidden ? 0.24 : 0.54);
    } else if (row.isExecutable) {
        row.icon = Icon::PlayCircleOutline;
        row.iconColor = rgba(kGreen);
        row.labelColor = rgba(kGreen);
    } else if (row.isHidden) {
        row.icon = fileIcon(entry.name);
        row.iconColor = whiteAlpha(0.12);
        row.labelColor = whiteAlpha(0.24);
    } else {
        row.icon = fileIcon(entry.name);
        row.iconColor = whiteAlpha(0.30);
        row.labelColor = whiteAlpha(0.54);
    }
    return row;
}

}  // namespace

// Expects a line of git's short status, two state columns and then the path. "M" in either column
// gives amber, so "M  a", "MM a" and " M a" look the same. States without a case here, such as a
// rename, get the dim default.
QColor gitStatusColor(const QString& line) {
    if (line.startsWith(QLatin1String("??"))) return rgba(kGreen);
    if (line.startsWith(QLatin1Char('M')) || line.startsWith(QLatin1String(" M")))
        return rgba(kAmber);
    if (line.startsWith(QLatin1Char('D'))) return rgba(kRed);
    if (line.startsWith(QLatin1Char('A'))) return rgba(kGreen);
    return whiteAlpha(0.38);
}

// Tests the same prefixes as gitStatusColor and adds one for renames; a state added to one of the
// two usually belongs in the other as well.
Icon gitStatusIcon(const QString& line) {
    if (line.startsWith(QLatin1Char('M')) || line.startsWith(QLatin1String(" M")))
        return Icon::Edit;
    if (line.startsWith(QLatin1Char('A')) || line.startsWith(QLatin1String("??")))
        return Icon::AddCircleOutline;
    if (line.startsWith(QLatin1Char('D'))) return Icon::RemoveCircleOutline;
    if (line.startsWith(QLatin1Char('R'))) return Icon::RenameFile;
    return Icon::Dot;
}

// The endings are tried in table order before the whole names, and case counts: "notes.md" gets
// the description icon, "NOTES.MD" the plain file icon.
Icon fileIcon(const QString& name) {
    struct Ending {
        const char* suffix;
        Icon icon;
    };
    static const Ending endings[] = {
        {".dart", Icon::Code},      {".js", Icon::Javascript},   {".ts", Icon::Javascript},
        {".py", Icon::Code},        {".rs", Icon::Settings},     {".go", Icon::Code},
        {".md", Icon::Description}, {".json", Icon::DataObject}, {".yaml", Icon::DataObject},
        {".yml", Icon::DataObject}, {".sh", Icon::Terminal},     {".lock", Icon::Lock},
        {".png", Icon::Image},      {".jpg", Icon::Image},       {".svg", Icon::Image},
    };
    for (const Ending& e : endings)
        if (name.endsWith(QLatin1String(e.suffix))) return e.icon;
    if (name == QLatin1String("Dockerfile")) return Icon::Dns;
    if (name == QLatin1String("Makefile")) return Icon::Build;
    return Icon::File;
}

// The last part of the path, so "/home/u/app" gives "app". For "/" that part is empty and the
// whole path is used, which keeps the title from being blank.
QString sidebarTitle(const QString& cwd) {
    const QString last = cwd.section(QLatin1Char('/'), -1);
    return last.isEmpty() ? cwd : last;
}

// The text is meant for a shell standing in `cwd`: files are named relative to it, directories by
// their full path. An executable needs the "./" because a shell does not look in the current
// directory for a bare name.
QString fileRowCommand(const QString& cwd, const project::DirectoryEntry& entry) {
    if (entry.name == QLatin1String("..")) return QStringLiteral("cd ..");
    if (entry.isDir) {
        // Without a path of its own the entry is joined to `cwd`, with a slash added only if there
        // is none: "/" and "etc" give "/etc", "/home" and "u" give "/home/u".
        const QString path =
            entry.path.isEmpty()
                ? (cwd.endsWith(QLatin1Char('/')) ? cwd : cwd + QLatin1Char('/')) + entry.name
                : entry.path;
        return QStringLiteral("cd ") + text::quoteShellWord(path);
    }
    if (entry.isExecutable) return text::quoteShellWord(QStringLiteral("./") + entry.name);
    return QStringLiteral("cat ") + text::shellArgument(entry.name);
}

// Works from its arguments alone and touches no widget. Git, Scripts and Docker appear when there
// is something to show, while Files is always there, with at least the parent entry.
std::vector<SidebarRow> sidebarRows(const QString& cwd, const project::ProjectInfo& info,
                                    const project::Listing& listing) {
    std::vector<SidebarRow> rows;

    if (info.branch) {
        rows.push_back(section("Git"));
        rows.push_back(
            infoRow(Icon::Branch, *info.branch, rgba(info.isDirty() ? kAmber : kGreen), false));
        const qsizetype shown =
            std::min<qsizetype>(info.gitStatus.size(), SidebarPanel::kMaxStatusLines);
        for (qsizetype i = 0; i < shown; ++i) {
            const QString& line = info.gitStatus[i];
            // The first three characters are the two state columns and a space: " M src/a.cpp" is
            // shown as "src/a.cpp", while the icon and colour still come from the whole line.
            rows.push_back(
                infoRow(gitStatusIcon(line), line.mid(3).trimmed(), gitStatusColor(line), true));
        }
        if (info.gitStatus.size() > shown) rows.push_back(moreRow(info.gitStatus.size() - shown));
    }

    if (!info.scripts.isEmpty()) {
        rows.push_back(section("Scripts"));
        const qsizetype shown =
            std::min<qsizetype>(info.scripts.size(), SidebarPanel::kMaxCommands);
        for (qsizetype i = 0; i < shown; ++i) {
            SidebarRow row;
            row.kind = SidebarRowKind::Script;
            row.icon = Icon::Play;
            row.iconColor = rgba(kGreen);
            row.label = info.scripts[i];
            row.labelColor = whiteAlpha(0.70);
            row.command = info.scripts[i];
            rows.push_back(std::move(row));
        }
    }

    if (!info.dockerServices.isEmpty()) {
        rows.push_back(section("Docker"));
        for (const QString& service : info.dockerServices)
            rows.push_back(infoRow(Icon::Dns, service, rgba(kCyan), true));
    }

    rows.push_back(section("Files"));
    // The parent entry is made here, so it takes no place among kMaxEntries and is not part of the
    // count of hidden entries.
    project::DirectoryEntry up;
    up.name = QStringLiteral("..");
    up.isDir = true;
    rows.push_back(fileRow(cwd, up));
    const qsizetype shown =
        std::min<qsizetype>(qsizetype(listing.entries.size()), SidebarPanel::kMaxEntries);
    for (qsizetype i = 0; i < shown; ++i) rows.push_back(fileRow(cwd, listing.entries[size_t(i)]));
    // The listing may hold fewer entries than the directory has, and `total` carries the real
    // number. Taking the larger of the two keeps the remainder from going negative: 45 entries
    // with 30 shown end in "+15 more".
    const qsizetype total = std::max<qsizetype>(listing.total, qsizetype(listing.entries.size()));
    if (total > shown) rows.push_back(moreRow(total - shown));
    return rows;
}

// ------------------------------------------------------------------------------- the list

SidebarList::SidebarList(QWidget* parent) : QAbstractScrollArea(parent) {
    chrome::styleScrollBars(this);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);
    // Moves are needed without a pressed button, since they drive the highlight and the cursor.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(22);
    verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 40); border-radius: 3px;"
        " min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
}

// Layout, hit testing and painting all use these heights. setRows adds them up once, so a height
// that depends on something changing later would no longer match _tops.
int SidebarList::rowHeight(const SidebarRow& row) {
    switch (row.kind) {
        case SidebarRowKind::Section:
            return 28;
        case SidebarRowKind::Info:
            return row.compact ? 20 : 24;
        case SidebarRowKind::Script:
            return 24;
        case SidebarRowKind::File:
            return 22;
    }
    return 22;
}

// Stores where each row begins, as running sums: a section of 28, an info row of 24 and a compact
// one of 20 give the tops 0, 28 and 52, and a content height of 72 + 8 = 80. The binary searches
// need these tops in rising order. The scroll position is not reset, so a periodic refresh leaves
// the reader where they were unless the list got shorter.
void SidebarList::setRows(std::vector<SidebarRow> rows) {
    _rows = std::move(rows);
    _tops.clear();
    _tops.reserve(_rows.size());
    int top = 0;
    for (const SidebarRow& row : _rows) {
        _tops.push_back(top);
        top += rowHeight(row);
    }
    _contentHeight = top + 8;
    // The old index could point at a different row now, or past the end; the next mouse move finds
    // the row again.
    _hovered = -1;
    _updateScrollBar();
    viewport()->update();
}

// The result is in viewport coordinates, so it lies partly or wholly outside the viewport for a
// row scrolled out of view. An index out of range gives an empty rectangle, which scrollToRow
// relies on.
QRect SidebarList::rowRect(int index) const {
    if (index < 0 || index >= int(_rows.size())) return {};
    return QRect(0, _tops[size_t(index)] - verticalScrollBar()->value(), viewport()->width(),
                 rowHeight(_rows[size_t(index)]));
}

// Scrolls just as far as needed, and not at all for a row in full view. QRect::bottom() is the
// last pixel inside, hence the 1: in a viewport 100 high, a row at 95 to 116 scrolls by 17 and
// then ends at pixel 99.
void SidebarList::scrollToRow(int index) {
    const QRect r = rowRect(index);
    if (r.isEmpty()) return;
    QScrollBar* bar = verticalScrollBar();
    if (r.top() < 0)
        bar->setValue(bar->value() + r.top());
    else if (r.bottom() >= viewport()->height())
        bar->setValue(bar->value() + r.bottom() - viewport()->height() + 1);
}

// Finds the first top beyond y and steps back one row. With tops 0, 28 and 52, y 30 stops at the
// third and gives index 1. The result is -1 above the first row, in an empty list and in the
// padding below the last row, which the final height check catches.
int SidebarList::_rowAt(const QPoint& pos) const {
    const int y = pos.y() + verticalScrollBar()->value();
    auto it = std::upper_bound(_tops.begin(), _tops.end(), y);
    if (it == _tops.begin()) return -1;
    const int index = int(it - _tops.begin()) - 1;
    return y < _tops[size_t(index)] + rowHeight(_rows[size_t(index)]) ? index : -1;
}

// Depends on both the content and the viewport, so setRows and resizeEvent each call it. Content
// of 80 in a viewport of 60 scrolls from 0 to 20; content that fits gives an empty range.
void SidebarList::_updateScrollBar() {
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, _contentHeight - viewport()->height()));
}

void SidebarList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    _updateScrollBar();
}

void SidebarList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int index = _rowAt(event->position().toPoint());
    if (index < 0) return;
    // A copy, because the callback may lead to setRows, which would replace the string while it is
    // in use.
    const QString command = _rows[size_t(index)].command;
    if (!command.isEmpty() && onCommand) onCommand(command);
}

void SidebarList::mouseMoveEvent(QMouseEvent* event) {
    int index = _rowAt(event->position().toPoint());
    // A row without a command counts as no row, so the highlight and the hand cursor appear
    // exactly where a click does something.
    if (index >= 0 && _rows[size_t(index)].command.isEmpty()) index = -1;
    if (index == _hovered) return;
    _hovered = index;
    viewport()->setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport()->update();
}

void SidebarList::leaveEvent(QEvent* event) {
    QAbstractScrollArea::leaveEvent(event);
    if (_hovered < 0) return;
    _hovered = -1;
    viewport()->update();
}

void SidebarList::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::TextAntialiasing);
    const int scroll = verticalScrollBar()->value();
    const int width = viewport()->width();
    const int bottom = scroll + viewport()->height();
    const QFont normal = chrome::monoFont(12);
    const QFont compact = chrome::monoFont(11);
    const QFont header = chrome::monoFont(10, QFont::Bold);

    // Only the rows in view are drawn.
    auto first = std::upper_bound(_tops.begin(), _tops.end(), scroll);
    size_t i = first == _tops.begin() ? 0 : size_t(first - _tops.begin()) - 1;
    for (; i < _rows.size() && _tops[i] < bottom; ++i) {
        const SidebarRow& row = _rows[i];
        const QRect r(0, _tops[i] - scroll, width, rowHeight(row));
        if (int(i) == _hovered) p.fillRect(r, whiteAlpha(0.05));
        if (row.kind == SidebarRowKind::Section) {
            p.setFont(header);
            p.setPen(row.labelColor);
            // The shift of 10 moves the heading to the lower part of its row, which leaves a gap
            // to the section above.
            p.drawText(r.adjusted(kLeft, 10, -kLeft, 0), Qt::AlignLeft | Qt::AlignVCenter,
                       row.label);
            continue;
        }
        const int left = row.compact ? kCompactLeft : kLeft;
        const int iconSize = row.compact ? 12 : 14;
        chrome::paintIcon(p, QRectF(left, r.top(), iconSize, r.height()), row.icon, iconSize,
                          row.iconColor);
        const QFont& font = row.compact ? compact : normal;
        p.setFont(font);
        p.setPen(row.labelColor);
        const QRect textRect = r.adjusted(left + iconSize + 8, 0, -8, 0);
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(font).elidedText(row.label, Qt::ElideRight, textRect.width()));
    }
}

// ------------------------------------------------------------------------------ the panel

SidebarPanel::SidebarPanel(std::function<void(const QString&)> onRunCommand, QWidget* parent)
    : QWidget(parent), _onRunCommand(std::move(onRunCommand)) {
    setObjectName(QStringLiteral("sidebarPanel"));
    setFixedWidth(kWidth);
    leaveTheKeyboardWhereItWas(this);  // the terminal keeps the keyboard

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 1, 0);  // the border at the right
    column->setSpacing(0);

    auto* titleBar = new QWidget(this);
    titleBar->setFixedHeight(kTitleHeight);
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(kLeft, 0, kLeft, 0);
    titleRow->setSpacing(8);
    _titleIcon = new QLabel(titleBar);
    // Drawn for the screen's pixel ratio, so that the icon stays sharp on high-density displays.
    _titleIcon->setPixmap(chrome::iconPixmap(Icon::Folder, 16, rgba(kBlue), devicePixelRatioF()));
    titleRow->addWidget(_titleIcon);
    _title = new QLabel(titleBar);
    // A label otherwise guesses the format, and a directory name that looks like markup would be
    // rendered instead of shown.
    _title->setTextFormat(Qt::PlainText);
    _title->setFont(chrome::monoFont(12, QFont::DemiBold));
    QPalette titlePalette = _title->palette();
    titlePalette.setColor(QPalette::WindowText, whiteAlpha(0.85));
    _title->setPalette(titlePalette);
    _title->setMinimumWidth(1);
    // The label's own width is ignored in the layout, so a long directory name is cut off in the
    // space left beside the icon instead of demanding more.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->addWidget(_title, 1);
    column->addWidget(titleBar);

    // Holds the place of the list until the first result; both have the same stretch and one of
    // them is hidden at any time.
    _spinnerBox = new QWidget(this);
    auto* spinnerRow = new QVBoxLayout(_spinnerBox);
    spinnerRow->setContentsMargins(0, 24, 0, 0);
    _spinner = new chrome::CircularProgress(_spinnerBox);
    spinnerRow->addWidget(_spinner, 0, Qt::AlignHCenter | Qt::AlignTop);
    spinnerRow->addStretch(1);
    column->addWidget(_spinnerBox, 1);

    _list = new SidebarList(this);
    _list->onCommand = [this](const QString& command) {
        if (_onRunCommand) _onRunCommand(command);
    };
    _list->hide();
    column->addWidget(_list, 1);

    // Only set up here; showEvent starts it and hideEvent stops it, so a hidden panel starts no
    // periodic scans.
    _timer = new QTimer(this);
    _timer->setInterval(kRefreshMs);
    connect(_timer, &QTimer::timeout, this, &SidebarPanel::refresh);
}

// A git still running is cut loose rather than waited for.
SidebarPanel::~SidebarPanel() {
    // This has to happen before the base class deletes the children, because the destructor of a
    // running QProcess kills it and blocks until it has ended.
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly))
        diff::abandonGit(process);
}

void SidebarPanel::setCwd(const QString& cwd) {
    if (cwd == _cwd) return;
    _cwd = cwd;
    _title->setText(sidebarTitle(cwd));
    if (!isVisible()) return;  // refreshed when shown
    // A scan under way was started for the old directory. The flag makes its callback start
    // another one, which then reads the new _cwd.
    if (_refreshing)
        _again = true;
    else
        refresh();
}

// Lets one scan run at a time: a timer tick during a slow scan is dropped, not queued. After a
// change from /a to /b in mid-scan, the result for /a is discarded because its directory no longer
// equals _cwd, and _again starts the scan of /b. A scan without a result leaves the list as it
// was.
void SidebarPanel::refresh() {
    if (_refreshing || _cwd.isEmpty()) return;
    _refreshing = true;
    _again = false;
    const QString directory = _cwd;
    project::scanProject(
        this, directory, kMaxEntries, [this](std::optional<project::ProjectScan> result) {
            // Cleared first, since the refresh at the end of this callback would otherwise return
            // at once.
            _refreshing = false;
            // A result for a directory left meanwhile is not shown: the refresh
            // that follows brings the current one.
            if (result && result->directory == _cwd)
                _show(result->directory, std::move(result->info), std::move(result->listing));
            if (_again) refresh();
        });
}

void SidebarPanel::_show(const QString& directory, project::ProjectInfo info,
                         project::Listing listing) {
    // The rows are built before `info` is moved into the member; in the other order they would be
    // made from an emptied object.
    _list->setRows(sidebarRows(directory, info, listing));
    _info = std::move(info);
    _shownDirectory = directory;
    // The spinner gives way once, at the first result. Later results replace the rows in place
    // without a flicker back to loading.
    if (_loading) {
        _loading = false;
        _spinnerBox->hide();
        _list->show();
    }
    ++_refreshCount;
}

void SidebarPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _timer->start();
    // The rows may be old or belong to another directory, because setCwd does not scan while the
    // panel is hidden; waiting for the first tick would leave them standing for a whole interval.
    refresh();
}

void SidebarPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _timer->stop();
}

// The child widgets do not fill their backgrounds, so what is painted here shows through them. The
// right-hand line lies in the pixel that the layout's margin keeps free, and the line under the
// title is the last pixel row of the title bar.
void SidebarPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), rgba(chrome::kSidePanelBackground));
    p.fillRect(QRect(width() - 1, 0, 1, height()), rgba(chrome::kDivider));
    p.fillRect(QRect(0, kTitleHeight - 1, width() - 1, 1), rgba(chrome::kDivider));
}

}  // namespace pellwyn::panels
