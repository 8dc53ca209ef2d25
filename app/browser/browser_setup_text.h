#pragma once
// The text styles the browser tab and the browser set-up views share: a
// headline, the callout and caption sizes, labels in the secondary text
// colour, and a folder shown relative to the home folder ("~/…").

#include <QFont>
#include <QLabel>
#include <QString>

#include <filesystem>

namespace tavro {

namespace BrowserSetupFonts {
inline constexpr double kHeadlinePointSize = 13.0;
inline constexpr double kTitlePointSize = 15.0;
inline constexpr double kCalloutPointSize = 12.0;
inline constexpr double kCaptionPointSize = 10.0;
inline constexpr double kMonospacedPointSize = 12.0;
}  // namespace BrowserSetupFonts

QFont browserSetupHeadlineFont();
// The sheets' titles: larger, semibold.
QFont browserSetupTitleFont();
QFont browserSetupCalloutFont();
QFont browserSetupCaptionFont();
QFont browserSetupMonospacedFont();

// A word-wrapped plain-text label in `font`, drawn in the secondary text
// colour when `secondary` is set (it follows the palette).
QLabel* makeBrowserSetupLabel(const QString& text, const QFont& font, bool secondary, QWidget* parent);

// Grows a window to the height its layout needs at its present width, so
// wrapped lines are never squeezed (a window's layout does not do this by
// itself for text that wraps).
void fitHeightToWidth(QWidget& window);

// "~/" and the rest when `folder` lies in `home`, else the folder as it is.
QString homeRelativeFolder(const std::filesystem::path& folder, const std::filesystem::path& home);

}  // namespace tavro
