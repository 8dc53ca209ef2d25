/*
 * Builds the widget for one job in the list and computes the height the list must reserve for it.
 * The constructor reads the model once, lays mark, thumbnail and badge to the left of the text
 * lines, and puts the tools at the right. The height is worked out from fonts and two flags
 * without making a widget, so the constructor and heightFor must agree on which lines appear and
 * how tall each may grow.
 */
#include "app/window/library_row.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/style/elided_label.h"
#include "app/sheets/display_text.h"
#include "app/style/palette_tint.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/job_thumb.h"
#include "app/window/job_tool_button.h"
#include "app/window/library_presentation.h"
#include "app/window/main_window.h"
#include "app/window/main_window_lists.h"

namespace tavro {
namespace {

constexpr int kBadgeSide = 20;  // the title-3 size
constexpr int kLineGap = 2;

// Lets the widget's text colour follow the palette through the given function rather than fixing
// one colour now.
void colour(QWidget& widget, PaletteColour colour) {
    PaletteTint::follow(widget, {QPalette::WindowText}, std::move(colour));
}

}  // namespace

int LibraryRow::heightFor(const JobSummary& job, const DownloadWorkspace& workspace) {
    return heightFor(libraryCategoryName(workspace, job).has_value(), job.needsSubtitleRetry());
}

// Adds up the lines the constructor creates, with a gap before each line after the title. The
// status always counts as two lines, even when its text fits on one, so the height does not depend
// on the text. With a title line of 20 and a metadata line of 16, a bare row has 20 + 2 + 32 = 54,
// plus 8 of padding: 62. A category adds 18 and a subtitle warning 34.
int LibraryRow::heightFor(bool namedCategory, bool subtitleRetry) {
    const int meta = QFontMetrics(TavroVisualStyle::metadata()).lineSpacing();
    int text = QFontMetrics(titleFont()).lineSpacing();
    if (namedCategory) text += kLineGap + meta;
    if (subtitleRetry) text += kLineGap + 2 * meta;
    text += kLineGap + 2 * meta;
    return std::max(LibraryMetrics::kRowMinimumHeight, text + 2 * LibraryMetrics::kRowVerticalPadding);
}

LibraryRow::LibraryRow(const LibraryItemContext& context, const JobSummary& job, QWidget* parent)
    : LibraryItem(context, job, parent) {
    const QString id = QString::fromStdString(job.jobId);
    setObjectName(QStringLiteral("library-row-") + id);
    setAccessibleName(DisplayText::text(job.title));
    AppModel& model = context.model;
    const auto& state = model.state();
    // Whether the file is being checked is known to the model, not to the job. It affects both the
    // badge and whether Play is enabled.
    const bool checking = state.checkingJobIds.contains(job.jobId);
    const FileCheckBadge badge = fileCheckBadge(job.fileConfidence(checking));
    const LibraryJobButtons buttons = LibraryJobButtons::of(job);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(LibraryMetrics::kRowIndent, LibraryMetrics::kRowVerticalPadding, 0,
                            LibraryMetrics::kRowVerticalPadding);
    row->setSpacing(LibraryMetrics::kRowSpacing);
    row->setAlignment(Qt::AlignTop);

    row->addWidget(makeLibraryMark(context.window, job, this), 0, Qt::AlignTop);
    row->addWidget(new JobThumb(context.thumbnails, thumbnailPath(), LibraryMetrics::kRowThumbSide,
                                QString::fromUtf8(transferSymbol(job)), std::nullopt, this),
                   0, Qt::AlignTop);
    // A row's badge also announces its help.
    QLabel* badgeLabel = makeBadge(badge, kBadgeSide);
    badgeLabel->setAccessibleDescription(badge.help);
    row->addWidget(badgeLabel, 0, Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(kLineGap);
    lines->setContentsMargins(0, 0, 0, 0);
    auto* title = new ElidedLabel(this);
    title->setObjectName(QStringLiteral("library-row-title"));
    title->setFont(titleFont());
    title->setFullText(DisplayText::text(job.title));
    lines->addWidget(title);
    const PaletteColour secondary = &TavroVisualStyle::secondaryText;
    const PaletteColour warning = &TavroVisualStyle::warning;
    // The same lookup as in heightFor, so the line exists exactly when its height was reserved.
    if (const auto name = libraryCategoryName(state.workspace, job)) {
        auto* category = new ElidedLabel(this);
        category->setObjectName(QStringLiteral("library-row-category"));
        category->setFont(TavroVisualStyle::metadata());
        category->setFullText(DisplayText::text(*name));
        colour(*category, secondary);
        lines->addWidget(category);
    }
    const int meta = QFontMetrics(TavroVisualStyle::metadata()).lineSpacing();
    if (buttons.subtitleRetry) {
        auto* warningLine = new QLabel(DisplayText::text(job.message.value_or("")), this);
        warningLine->setObjectName(QStringLiteral("library-row-warning"));
        warningLine->setFont(TavroVisualStyle::metadata());
        warningLine->setWordWrap(true);
        // The message is shown literally; with automatic detection a label could read it as rich
        // text.
        warningLine->setTextFormat(Qt::PlainText);
        // Caps the wrapped text at the two lines heightFor reserves; a longer message would
        // otherwise push the status down.
        warningLine->setMaximumHeight(2 * meta);
        // Ignoring the width hint lets the column shrink below the text's natural width, so a long
        // message wraps instead of widening the row.
        warningLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        colour(*warningLine, warning);
        lines->addWidget(warningLine);
    }
    auto* status = new QLabel(DisplayText::text(model.fileStatusLine(job)), this);
    status->setObjectName(QStringLiteral("library-row-status"));
    QFont statusFont = TavroVisualStyle::metadata();
    status->setFont(statusFont);
    status->setWordWrap(true);
    status->setTextFormat(Qt::PlainText);
    status->setMaximumHeight(2 * meta);
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->setToolTip(badge.help);
    status->setAccessibleDescription(badge.help);
    // Only a verified value equal to false gets the warning colour; anything else stays secondary.
    colour(*status, job.verified == false ? warning : secondary);
    lines->addWidget(status);
    // Takes up spare height, so the lines stay together at the top beside the top-aligned badge
    // and tools.
    lines->addStretch(1);
    row->addLayout(lines, 1);

    // A row has room for every action: the retry with its Remove, then the
    // file's, then Properties.
    for (JobToolButton* tool :
         makeTools({Tool::retry, Tool::remove, Tool::play, Tool::reveal, Tool::properties}, checking))
        row->addWidget(tool, 0, Qt::AlignTop);
}

}  // namespace tavro
