#include "app/chrome/icon_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QResource>
#include <QStringList>
#include <cmath>

namespace pellwyn::chrome {

// The values lie in Unicode's private use area (U+E000 to U+F8FF), where ordinary text fonts have
// no agreed glyphs, so the string from iconText only makes sense in the icon font. The switch has
// no default, which lets a compiler warn when an enumerator is added without a case.
char32_t iconCodePoint(Icon icon) {
    // Code points of the Material Icons font (its codepoints list).
    switch (icon) {
        case Icon::Sparkle:
            return 0xe65f;  // auto_awesome
        case Icon::Search:
            return 0xe8b6;  // search
        case Icon::Split:
            return 0xe949;  // vertical_split
        case Icon::Add:
            return 0xe145;  // add
        case Icon::Terminal:
            return 0xeb8e;  // terminal
        case Icon::Close:
            return 0xe5cd;  // close
        case Icon::Folder:
            return 0xe2c7;  // folder
        case Icon::FolderOpen:
            return 0xe2c8;  // folder_open
        case Icon::Branch:
            return 0xe0b6;  // call_split
        case Icon::Shield:
            return 0xe9e0;  // shield
        case Icon::History:
            return 0xe889;  // history
        case Icon::Dot:
            return 0xe061;  // fiber_manual_record
        case Icon::Copy:
            return 0xe14d;  // content_copy
        case Icon::Delete:
            return 0xe872;  // delete
        case Icon::Refresh:
            return 0xe5d5;  // refresh
        case Icon::Undo:
            return 0xe166;  // undo
        case Icon::Check:
            return 0xe5ca;  // check
        case Icon::Code:
            return 0xe86f;  // code
        case Icon::ChevronRight:
            return 0xe5cc;  // chevron_right
        case Icon::ExpandMore:
            return 0xe5cf;  // expand_more
        case Icon::Minimize:
            return 0xe931;  // minimize
        case Icon::Remove:
            return 0xe15b;  // remove
        case Icon::OpenInFull:
            return 0xf1ce;  // open_in_full
        case Icon::File:
            return 0xe24d;  // insert_drive_file
        case Icon::Description:
            return 0xe873;  // description
        case Icon::Play:
            return 0xe037;  // play_arrow
        case Icon::Settings:
            return 0xe8b8;  // settings
        case Icon::Warning:
            return 0xe002;  // warning
        case Icon::Error:
            return 0xe000;  // error
        case Icon::Block:
            return 0xe14b;  // block
        case Icon::VerifiedUser:
            return 0xe8e8;  // verified_user
        case Icon::Storage:
            return 0xe1db;  // storage
        case Icon::Dns:
            return 0xe875;  // dns
        case Icon::Layers:
            return 0xe53b;  // layers
        case Icon::Keyboard:
            return 0xe312;  // keyboard
        case Icon::Bolt:
            return 0xea0b;  // bolt
        case Icon::SmartToy:
            return 0xf06c;  // smart_toy
        case Icon::List:
            return 0xe896;  // list
        case Icon::Restore:
            return 0xe8b3;  // restore
        case Icon::OpenInNew:
            return 0xe89e;  // open_in_new
        case Icon::HorizontalSplit:
            return 0xe947;  // horizontal_split
        case Icon::ViewSidebar:
            return 0xf114;  // view_sidebar
        case Icon::Difference:
            return 0xeb7d;  // difference
        case Icon::Edit:
            return 0xe3c9;  // edit
        case Icon::Build:
            return 0xe869;  // build
        case Icon::Schedule:
            return 0xe8b5;  // schedule
        case Icon::KeyboardReturn:
            return 0xe31b;  // keyboard_return
        case Icon::AddCircleOutline:
            return 0xe148;  // add_circle_outline
        case Icon::RemoveCircleOutline:
            return 0xe15d;  // remove_circle_outline
        case Icon::RenameFile:
            return 0xe9a2;  // drive_file_rename_outline
        case Icon::MoreHoriz:
            return 0xe5d3;  // more_horiz
        case Icon::PlayCircleOutline:
            return 0xe039;  // play_circle_outline
        case Icon::Javascript:
            return 0xeb7c;  // javascript
        case Icon::DataObject:
            return 0xead3;  // data_object
        case Icon::Lock:
            return 0xe897;  // lock
        case Icon::Image:
            return 0xe3f4;  // image
    }
    // Reached only for a value that matches no case; it gives the same glyph as Icon::Close.
    return 0xe5cd;
}

QString iconText(Icon icon) {
    const char32_t cp = iconCodePoint(icon);
    // The length is passed because cp is a single value with no terminating zero after it.
    return QString::fromUcs4(&cp, 1);
}

namespace {

// The family name lives in a function-local static, built on first use, so it does not depend on
// the order in which globals are initialised. It is returned by reference so that loadIconFont can
// assign to it; an empty string means no font was found.
QString& loadedFamily() {
    static QString family;
    return family;
}

int addFontFile(const QString& path) {
    if (path.isEmpty() || !QFile::exists(path)) return -1;
    // A font compiled in uncompressed is handed over where it lies: reading it would keep a
    // heap copy of the whole file for as long as the program runs.
    const QResource resource(path);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression &&
        resource.data() && resource.size() > 0) {
        return QFontDatabase::addApplicationFontFromData(
            QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                    static_cast<qsizetype>(resource.size())));
    }
    return QFontDatabase::addApplicationFont(path);
}

}  // namespace

bool loadIconFont() {
    static bool tried = false;
    if (tried) return !loadedFamily().isEmpty();
    // Set before the search, so a failed search is remembered too: later calls report the stored
    // result without touching the files again.
    tried = true;

    // The copy in the Qt resources comes first, then the path given at build time if there is one.
    // The first candidate that yields a family ends the search.
    QStringList candidates{QStringLiteral(":/pellwyn/fonts/MaterialIcons-Regular.ttf")};
#ifdef PELLWYN_ICON_FONT_PATH
    candidates << QStringLiteral(PELLWYN_ICON_FONT_PATH);
#endif
    for (const QString& path : candidates) {
        const int id = addFontFile(path);
        if (id < 0) continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) {
            // The name is taken from the font itself, because QFont must ask for the family
            // exactly as it was registered.
            loadedFamily() = families.front();
            return true;
        }
    }
    // A system-wide copy of the font also serves.
    if (QFontDatabase::families().contains(QStringLiteral("Material Icons"))) {
        loadedFamily() = QStringLiteral("Material Icons");
        return true;
    }
    return false;
}

QString iconFontFamily() {
    // The result is ignored here: after a failed load the family is simply empty.
    loadIconFont();
    return loadedFamily();
}

QFont iconFont(int pixelSize) {
    QFont f(iconFontFamily());
    f.setPixelSize(pixelSize);
    // Stops Qt from borrowing a missing glyph from another font, which could show an unrelated
    // symbol for the same private code point.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

void paintIcon(QPainter& painter, const QRectF& rect, Icon icon, int pixelSize,
               const QColor& color) {
    // Saving and restoring keeps the caller's font and pen unchanged. The rectangle only centres
    // the glyph; its size comes from pixelSize.
    painter.save();
    painter.setFont(iconFont(pixelSize));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, iconText(icon));
    painter.restore();
}

QPixmap iconPixmap(Icon icon, int pixelSize, const QColor& color, qreal devicePixelRatio) {
    // Rounded up so that a fractional size loses no edge pixels: 13 at a ratio of 1.5 is 19.5,
    // giving a side of 20.
    const int side = static_cast<int>(std::ceil(pixelSize * devicePixelRatio));
    QPixmap pm(side, side);
    // Set before the painter is opened, so drawing below uses logical pixels and paintIcon needs
    // no scaling of its own.
    pm.setDevicePixelRatio(devicePixelRatio);
    // A new QPixmap has undefined contents, so it must be cleared before the glyph is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintIcon(p, QRectF(0, 0, pixelSize, pixelSize), icon, pixelSize, color);
    return pm;
}

QIcon iconAsQIcon(Icon icon, int pixelSize, const QColor& color) {
    QIcon result;
    // Holds one pixmap for normal screens and one for double density, so a size of 16 gives sides
    // of 16 and 32 device pixels and QIcon can pick the sharper match.
    result.addPixmap(iconPixmap(icon, pixelSize, color, 1.0));
    result.addPixmap(iconPixmap(icon, pixelSize, color, 2.0));
    return result;
}

}  // namespace pellwyn::chrome
