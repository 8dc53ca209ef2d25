#pragma once
// A light and a dark palette, as a desktop in either appearance gives them.

#include <QPalette>

namespace tavro::testkit {

inline QPalette paletteOf(QColor window, QColor text, QColor base) {
    QPalette palette;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, window);
        palette.setColor(group, QPalette::ButtonText, text);
    }
    return palette;
}

inline QPalette lightPalette() { return paletteOf(QColor(239, 239, 239), QColor(20, 20, 20), QColor(255, 255, 255)); }
inline QPalette darkPalette() { return paletteOf(QColor(40, 42, 44), QColor(235, 235, 235), QColor(28, 28, 30)); }

}  // namespace tavro::testkit
