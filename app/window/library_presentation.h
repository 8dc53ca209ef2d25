#pragma once
// What the library's rows and cards show of a job, decided without any
// widget: the file-check badge of its confidence, its category's name, the
// tool buttons its state offers, and the grid's geometry. One place, so a
// row and a card never disagree about a job.

#include <QColor>
#include <QPalette>
#include <QString>
#include <optional>

#include "app/window/library_options.h"
#include "core/model/download_workspace.h"
#include "core/model/file_confidence.h"
#include "core/model/job_summary.h"

namespace tavro {

namespace LibraryMetrics {
inline constexpr int kRowThumbSide = 34;
inline constexpr int kRowIndent = 12;
inline constexpr int kRowMinimumHeight = 44;
inline constexpr int kRowSpacing = 10;
inline constexpr int kRowVerticalPadding = 4;
inline constexpr int kGroupVerticalPadding = 8;
inline constexpr int kGridPadding = 8;
inline constexpr int kGridGap = 10;
// What the grid takes off the offered width before dividing it into columns.
inline constexpr int kGridColumnSlack = 6;
inline constexpr int kCardPadding = 8;
inline constexpr int kCardSpacing = 6;
inline constexpr qreal kCardCornerRadius = 9.0;
inline constexpr int kCardToolSpacing = 5;
inline constexpr int kMarkedBarSpacing = 6;
inline constexpr int kKindPickerWidth = 130;
inline constexpr int kOrderPickerWidth = 125;
inline constexpr int kCategoryPickerWidth = 116;
inline constexpr qreal kTitlePointSize = 14.0;
}  // namespace LibraryMetrics

struct FileCheckBadge {
    QString systemImage;
    QString word;
    QString help;
    // The accent or the warning colour; otherwise the secondary text colour.
    enum class Tint { secondary, accent, warning } tint = Tint::secondary;

    QColor colour(const QPalette& palette) const;
};

FileCheckBadge fileCheckBadge(FileConfidence confidence);

// The name of the first category of the workspace whose id is the job's
// category id; none without a category id or a match.
std::optional<QString> libraryCategoryName(const DownloadWorkspace& workspace, const JobSummary& job);

// The tool buttons a job's state offers.
struct LibraryJobButtons {
    bool retry = false;         // "Redownload" or "Retry subtitles"
    bool subtitleRetry = false;  // the retry button reads "Retry subtitles"
    bool play = false;
    bool reveal = false;

    static LibraryJobButtons of(const JobSummary& job);
    QString retryLabel() const;
};

// The grid's columns for the width it is offered and the thumbnail size.
struct LibraryGridGeometry {
    int columns = 1;
    int cardWidth = 0;

    static LibraryGridGeometry of(int offeredWidth, LibraryThumbnailSize size);
};

int minimumCardWidth(LibraryThumbnailSize size);
int cardThumbnailHeight(LibraryThumbnailSize size);
// The thumbnail spans the card's inner width, never a negative one.
int cardThumbnailWidth(int cardWidth);

// The labels of the library's pickers.
QString menuLabel(LibraryKind kind);
QString menuLabel(LibraryOrder order);

}  // namespace tavro
