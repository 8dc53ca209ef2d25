/*
 * Builds two fixed palettes, so that colour checks do not depend on the desktop the tests run on.
 * Each starts as a short list of colours, which one shared function spreads over the Active,
 * Inactive and Disabled groups; both palettes therefore fill the same roles. Nothing is cached:
 * each call returns a new palette that the caller may change freely.
 */
#pragma once
// A light and a dark palette, as a desktop in either appearance gives them:
// every role set, as a desktop's palette sets them (a dark palette that left
// the frame and placeholder roles at their light defaults would hide faults
// a real dark desktop shows).

#include <QPalette>

namespace tavro::testkit {

struct PaletteColours {
    // The two palettes below fill these by position, and all are QColor, so a changed order here
    // compiles without complaint and puts colours in the wrong roles. Change the order in all
    // three places together.
    QColor window, windowText, base, alternateBase, button, highlight, highlightedText, placeholder, light, mid,
        dark, shadow, link, disabledText;
};

inline QPalette paletteOf(const PaletteColours& c) {
    QPalette palette;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        // Only the three roles that use this text colour differ when disabled: in the light
        // palette they go from 20 to 160 grey.
        const QColor text = disabled ? c.disabledText : c.windowText;
        palette.setColor(group, QPalette::Window, c.window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, c.base);
        palette.setColor(group, QPalette::AlternateBase, c.alternateBase);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, c.button);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, Qt::white);
        palette.setColor(group, QPalette::Highlight, c.highlight);
        palette.setColor(group, QPalette::HighlightedText, c.highlightedText);
        palette.setColor(group, QPalette::PlaceholderText, c.placeholder);
        palette.setColor(group, QPalette::Light, c.light);
        palette.setColor(group, QPalette::Midlight, c.light);
        palette.setColor(group, QPalette::Mid, c.mid);
        palette.setColor(group, QPalette::Dark, c.dark);
        palette.setColor(group, QPalette::Shadow, c.shadow);
        palette.setColor(group, QPalette::Link, c.link);
        palette.setColor(group, QPalette::ToolTipBase, c.base);
        // Takes windowText directly, so a tool tip keeps its full contrast in the Disabled group
        // too.
        palette.setColor(group, QPalette::ToolTipText, c.windowText);
    }
    return palette;
}

inline QPalette lightPalette() {
    return paletteOf({QColor(239, 239, 239), QColor(20, 20, 20), QColor(255, 255, 255), QColor(247, 247, 247),
                      QColor(239, 239, 239), QColor(48, 140, 198), QColor(255, 255, 255), QColor(120, 120, 120),
                      QColor(255, 255, 255), QColor(184, 184, 184), QColor(159, 159, 159), QColor(118, 118, 118),
                      QColor(41, 128, 185), QColor(160, 160, 160)});
}

inline QPalette darkPalette() {
    // The shading keeps its order on a dark window: light (64, 70, 76) is above the window's (40,
    // 42, 44), while mid, dark and shadow step down below it.
    return paletteOf({QColor(40, 42, 44), QColor(235, 235, 235), QColor(28, 28, 30), QColor(35, 37, 39),
                      QColor(49, 54, 59), QColor(61, 174, 233), QColor(252, 252, 252), QColor(140, 145, 150),
                      QColor(64, 70, 76), QColor(36, 40, 43), QColor(26, 29, 31), QColor(18, 20, 21),
                      QColor(29, 153, 243), QColor(110, 113, 117)});
}

}  // namespace tavro::testkit
