#include "app/chrome/chrome_style.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "app/chrome/icon_font.h"

namespace pellwyn::chrome {

QColor whiteAlpha(double opacity) {
    return withOpacity(0xFFFFFFFF, opacity);
}

QColor withOpacity(QRgb rgb, double opacity) {
    QColor c = QColor::fromRgba(rgb);
    // Any alpha already in rgb is overwritten. The value is rounded, not truncated: 0.5 gives
    // 127.5 and so 128.
    c.setAlpha(static_cast<int>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0)));
    return c;
}

QFont monoFont(int pixelSize, QFont::Weight weight) {
    QFont f;
    // Families are tried in order, and the style hint steers Qt to a fixed-pitch face if none is
    // found.
    f.setFamilies({QString::fromLatin1(kMonoFamily), QStringLiteral("JetBrains Mono"),
                   QStringLiteral("monospace")});
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont uiFont(int pixelSize) {
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    return f;
}

bool installChromeFonts() {
    static bool installed = false;
    static bool iconsOk = false;
    if (!installed) {
        // Set before the load is tried, so a failure is not retried and later calls return the
        // first result.
        installed = true;
        QFont::insertSubstitution(QString::fromLatin1(kMonoFamily),
                                  QStringLiteral("JetBrains Mono"));
        iconsOk = loadIconFont();
    }
    return iconsOk;
}

void styleScrollBars(QAbstractScrollArea* area) {
    static const QString sheet = QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 1px; }"
        "QScrollBar:horizontal { background: transparent; height: 8px; margin: 1px 2px; }"
        "QScrollBar::handle { background: rgba(255, 255, 255, 46); border-radius: 3px; }"
        "QScrollBar::handle:hover, QScrollBar::handle:pressed {"
        " background: rgba(255, 255, 255, 89); }"
        "QScrollBar::handle:vertical { min-height: 24px; }"
        "QScrollBar::handle:horizontal { min-width: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
    // The sheet goes on the bars, not the area, so a style sheet set on the area itself is kept.
    area->verticalScrollBar()->setStyleSheet(sheet);
    area->horizontalScrollBar()->setStyleSheet(sheet);
}

}  // namespace pellwyn::chrome
