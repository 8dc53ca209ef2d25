/*
 * Supplies the fonts, labels, window fitting and folder text for the browser set-up views as free
 * functions that share no state; the fonts come from fixed point sizes passed through the
 * application's scaling.
 */
#include "app/browser/browser_setup_text.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLayout>

#include "app/style/tavro_visual_style.h"

namespace tavro {

namespace {

QFont sized(double points, QFont::Weight weight = QFont::Normal) { return TavroVisualStyle::scaled(points, weight); }

}  // namespace

QFont browserSetupHeadlineFont() { return sized(BrowserSetupFonts::kHeadlinePointSize, QFont::DemiBold); }

QFont browserSetupTitleFont() { return sized(BrowserSetupFonts::kTitlePointSize, QFont::DemiBold); }

QFont browserSetupCalloutFont() { return sized(BrowserSetupFonts::kCalloutPointSize); }

QFont browserSetupCaptionFont() { return sized(BrowserSetupFonts::kCaptionPointSize); }

QFont browserSetupMonospacedFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Takes only the scaled size, so the family stays the system's fixed-width one.
    font.setPointSizeF(TavroVisualStyle::scaled(BrowserSetupFonts::kMonospacedPointSize).pointSizeF());
    return font;
}

QLabel* makeBrowserSetupLabel(const QString& text, const QFont& font, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    if (secondary) TavroVisualStyle::tintSecondary(*label);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    return label;
}

void fitHeightToWidth(QWidget& window) {
    QLayout* layout = window.layout();
    if (layout == nullptr || !layout->hasHeightForWidth()) return;
    const int needed = layout->totalHeightForWidth(window.width());
    // Only ever grows the window; a height the user has enlarged is kept.
    if (needed > window.height()) window.resize(window.width(), needed);
}

QString homeRelativeFolder(const std::filesystem::path& folder, const std::filesystem::path& home) {
    if (!home.empty()) {
        const auto relative = folder.lexically_relative(home);
        // Compares path text without touching the disk. With home /home/sam, /home/sam/a/b gives
        // a/b and shows as ~/a/b, while /srv/x gives ../../srv/x, whose leading ".." means outside
        // home, so the full path is shown.
        if (!relative.empty() && *relative.begin() != "..") {
            return QStringLiteral("~/") + QString::fromStdString(relative.generic_string());
        }
    }
    return QString::fromStdString(folder.string());
}

}  // namespace tavro
