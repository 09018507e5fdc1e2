#pragma once

// Icons of the window and its panels, drawn from the Material Icons font. The font is compiled
// into the program as a resource, so icons look the same wherever it runs.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace pellwyn::chrome {

enum class Icon {
    Sparkle,   // command palette, AI indicator
    Search,    // buffer search
    Split,     // split pane
    Add,       // new tab
    Terminal,  // tab chips
    Close,     // close marks
    Folder,
    FolderOpen,
    Branch,   // git branch
    Shield,   // redaction notice
    History,  // session history
    Dot,      // small filled circle
    Copy,
    Delete,
    Refresh,
    Undo,
    Check,
    Code,
    ChevronRight,
    ExpandMore,
    Minimize,
    Remove,
    OpenInFull,
    File,
    Description,
    Play,
    Settings,
    Warning,
    Error,
    Block,
    VerifiedUser,
    Storage,
    Dns,
    Layers,
    Keyboard,
    Bolt,
    SmartToy,
    List,
    Restore,
    OpenInNew,
    HorizontalSplit,
    ViewSidebar,
    Difference,
    Edit,
    Build,
    Schedule,
    KeyboardReturn,
    AddCircleOutline,     // new or added file
    RemoveCircleOutline,  // deleted file
    RenameFile,           // renamed file
    MoreHoriz,            // "+N more" rows
    PlayCircleOutline,    // executable file
    Javascript,           // script-language source
    DataObject,           // data files (json, yaml)
    Lock,                 // lock files
    Image,
};

// The font's code point for `icon`.
char32_t iconCodePoint(Icon icon);
// The text that draws `icon` in the icon font.
QString iconText(Icon icon);

// Loads the icon font (from the compiled-in resource, else from the system's copy). Returns
// true once the font is available; later calls are cheap.
bool loadIconFont();
// The loaded font's family, or "" when it could not be loaded.
QString iconFontFamily();
// The icon font at `pixelSize` logical pixels.
QFont iconFont(int pixelSize);

// Draws `icon` centred in `rect`.
void paintIcon(QPainter& painter, const QRectF& rect, Icon icon, int pixelSize,
               const QColor& color);
// `icon` as a pixmap of pixelSize x pixelSize logical pixels at `devicePixelRatio`.
QPixmap iconPixmap(Icon icon, int pixelSize, const QColor& color, qreal devicePixelRatio = 1.0);
QIcon iconAsQIcon(Icon icon, int pixelSize, const QColor& color);

}  // namespace pellwyn::chrome
