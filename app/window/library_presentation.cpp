/*
 * Turns a job's state and the library's options into what is drawn: badges, category names,
 * offered buttons, sizes and picker labels. The functions hold no state and compute from their
 * arguments, so the same input gives a row and a card the same answer. The grid's geometry builds
 * on the minimum card width, and the retry label on the flags that LibraryJobButtons::of has set.
 */
#include "app/window/library_presentation.h"

#include <algorithm>

#include "app/style/tavro_visual_style.h"
#include "app/window/job_actions.h"

namespace tavro {

QColor FileCheckBadge::colour(const QPalette& palette) const {
    switch (tint) {
        case Tint::accent: return TavroVisualStyle::accent(palette);
        case Tint::warning: return TavroVisualStyle::warning(palette);
        case Tint::secondary: break;
    }
    return TavroVisualStyle::secondaryText(palette);
}

// Word and help come from the confidence itself; the switch adds the symbol. Cases that set no
// tint keep the secondary one the badge starts with.
FileCheckBadge fileCheckBadge(FileConfidence confidence) {
    FileCheckBadge badge;
    badge.word = QString::fromUtf8(confidenceTitle(confidence));
    badge.help = QString::fromUtf8(confidenceGuidance(confidence));
    switch (confidence) {
        case FileConfidence::checking: badge.systemImage = QStringLiteral("clock.arrow.circlepath"); break;
        case FileConfidence::verified:
            badge.systemImage = QStringLiteral("checkmark.seal.fill");
            badge.tint = FileCheckBadge::Tint::accent;
            break;
        case FileConfidence::saved: badge.systemImage = QStringLiteral("doc"); break;
        case FileConfidence::unverified: badge.systemImage = QStringLiteral("questionmark.circle"); break;
        case FileConfidence::invalid:
            badge.systemImage = QStringLiteral("exclamationmark.triangle.fill");
            badge.tint = FileCheckBadge::Tint::warning;
            break;
    }
    return badge;
}

// A category id that the workspace no longer lists gives no name, just as a job without an id
// does. Callers count on this when they leave out the category line and its height.
std::optional<QString> libraryCategoryName(const DownloadWorkspace& workspace, const JobSummary& job) {
    if (!job.categoryId) return std::nullopt;
    for (const DownloadCategory& category : workspace.categories) {
        if (category.id == *job.categoryId) return QString::fromStdString(category.name);
    }
    return std::nullopt;
}

LibraryJobButtons LibraryJobButtons::of(const JobSummary& job) {
    LibraryJobButtons buttons;
    const bool needsRetry = job.needsRetry();
    buttons.subtitleRetry = job.needsSubtitleRetry();
    // Either need offers the one retry button. When both hold, subtitleRetry decides the label and
    // it reads "Retry subtitles".
    buttons.retry = needsRetry || buttons.subtitleRetry;
    buttons.reveal = job.path.has_value();
    buttons.play = JobActions::offersPlay(job);
    return buttons;
}

QString LibraryJobButtons::retryLabel() const {
    return subtitleRetry ? QStringLiteral("Retry subtitles") : QStringLiteral("Redownload");
}

// Also the divisor in LibraryGridGeometry::of, so it must stay above zero.
int minimumCardWidth(LibraryThumbnailSize size) {
    switch (size) {
        case LibraryThumbnailSize::small: return 150;
        case LibraryThumbnailSize::medium: return 180;
        case LibraryThumbnailSize::large: return 226;
    }
    return 180;
}

int cardThumbnailHeight(LibraryThumbnailSize size) {
    switch (size) {
        case LibraryThumbnailSize::small: return 70;
        case LibraryThumbnailSize::medium: return 92;
        case LibraryThumbnailSize::large: return 116;
    }
    return 92;
}

int cardThumbnailWidth(int cardWidth) { return std::max(cardWidth - 2 * LibraryMetrics::kCardPadding, 0); }

// Picks the column count from the minimum card width, then shares what padding and gaps leave
// among the columns. At medium size, 600 gives (600 - 6) / 180 = 3 columns; 600 - 16 - 20 = 564 is
// left, so each card is 188 wide. The minimum decides the count and does not bound the result: 366
// gives 2 columns of 170.
LibraryGridGeometry LibraryGridGeometry::of(int offeredWidth, LibraryThumbnailSize size) {
    LibraryGridGeometry geometry;
    const int minimum = minimumCardWidth(size);
    // At least one column, even for a width too small for a card; the division below relies on it.
    geometry.columns = std::max((offeredWidth - LibraryMetrics::kGridColumnSlack) / minimum, 1);
    const int inner = offeredWidth - 2 * LibraryMetrics::kGridPadding - LibraryMetrics::kGridGap * (geometry.columns - 1);
    geometry.cardWidth = std::max(inner / geometry.columns, 0);
    return geometry;
}

QString menuLabel(LibraryKind kind) {
    switch (kind) {
        case LibraryKind::all: return QStringLiteral("All");
        case LibraryKind::video: return QStringLiteral("Videos");
        case LibraryKind::file: return QStringLiteral("Files");
        case LibraryKind::attention: return QStringLiteral("Needs attention");
    }
    return {};
}

QString menuLabel(LibraryOrder order) {
    switch (order) {
        case LibraryOrder::defaultOrder: return QStringLiteral("Default order");
        case LibraryOrder::titleAscending: return QStringLiteral("Title A\u2013Z");
        case LibraryOrder::titleDescending: return QStringLiteral("Title Z\u2013A");
    }
    return {};
}

}  // namespace tavro
