#include "chrome_style.h"

#include <QApplication>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "icon_font.h"

namespace pellwyn::chrome {

QColor whiteAlpha(double opacity) {
    return withOpacity(0xFFFFFFFF, opacity);
}

QColor withOpacity(QRgb rgb, double opacity) {
    QColor c = QColor::fromRgba(rgb);
    c.setAlpha(static_cast<int>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0)));
    return c;
}

QFont monoFont(int pixelSize, QFont::Weight weight) {
    QFont f;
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
        installed = true;
        QFont::insertSubstitution(QString::fromLatin1(kMonoFamily),
                                  QStringLiteral("JetBrains Mono"));
        iconsOk = loadIconFont();
    }
    return iconsOk;
}

}  // namespace pellwyn::chrome
