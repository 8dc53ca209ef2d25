#pragma once
// Pictures of windows for the README and for review, written only where
// scripts/screenshots asks for them (TAVRO_SCREENSHOT_DIR, under Xvfb):
// each in the light palette as "<name>.png" and in the dark one as
// "<name>-dark.png".

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <cstdlib>

#include "tests/app/style/style_palettes.h"

namespace tavro::testkit {

inline bool screenshotsWanted() {
    const char* folder = std::getenv("TAVRO_SCREENSHOT_DIR");
    return folder != nullptr && folder[0] != '\0';
}

// Shoots `window` in both palettes; the application's palette is restored
// after. Returns whether both pictures were written (true when none was
// asked for).
inline bool shootLightAndDark(QWidget& window, const QString& name) {
    if (!screenshotsWanted()) return true;
    const QString folder = QString::fromUtf8(std::getenv("TAVRO_SCREENSHOT_DIR"));
    const QPalette original = QApplication::palette();
    bool written = true;
    for (const auto& [suffix, palette] :
         {std::pair{QStringLiteral(""), lightPalette()}, std::pair{QStringLiteral("-dark"), darkPalette()}}) {
        QApplication::setPalette(palette);
        // Layouts and palette changes settle in the event loop.
        QTest::qWait(150);
        written = window.grab().save(folder + QLatin1Char('/') + name + suffix + QStringLiteral(".png")) && written;
    }
    QApplication::setPalette(original);
    QTest::qWait(50);
    return written;
}

}  // namespace tavro::testkit
