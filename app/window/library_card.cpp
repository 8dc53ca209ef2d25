/*
 * Builds and paints one card of the library grid, and works out its height without building it.
 * The constructor stacks the picture, title, optional category, status and tools from top to
 * bottom; heightFor() adds up the same rows from font metrics and constants. The two must change
 * together, or cards would be cut off or leave gaps in their grid cells. What the card shows is
 * read from the job and the model once, at construction, while the menu looks up its context and
 * job when it is clicked.
 */
#include "app/window/library_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/style/elided_label.h"
#include "app/sheets/display_text.h"
#include "app/style/symbol_icons.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/job_thumb.h"
#include "app/window/job_tool_button.h"
#include "app/window/library_presentation.h"
#include "app/window/main_window.h"
#include "app/window/main_window_lists.h"

namespace tavro {
namespace {

constexpr int kBadgeSide = 14;
constexpr int kMarkInset = 4;
constexpr int kMarkPadding = 5;

// The mark's backing: a rounded, nearly opaque plate over the picture.
class MarkPlate final : public QWidget {
public:
    explicit MarkPlate(QWidget* parent) : QWidget(parent) {}

protected:
    // Fills with the palette's window colour at 85 percent opacity, so the mark stays legible
    // while a little of the picture shows through.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor plate = palette().color(QPalette::Window);
        plate.setAlphaF(0.85);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(path, plate);
    }
};

}  // namespace

int LibraryCard::heightFor(const JobSummary& job, const DownloadWorkspace& workspace, LibraryThumbnailSize size) {
    // Asks for the category name the same way the constructor does, so both agree on whether that
    // row exists.
    return heightFor(libraryCategoryName(workspace, job).has_value(), size);
}

// Each row after the picture brings one kCardSpacing with it, as the layout puts between its rows.
// With a metadata line of 15, the status row counts max(30, 14) = 30, and a named category adds 15
// plus the spacing.
int LibraryCard::heightFor(bool namedCategory, LibraryThumbnailSize size) {
    const int meta = QFontMetrics(TavroVisualStyle::metadata()).lineSpacing();
    int height = 2 * LibraryMetrics::kCardPadding + cardThumbnailHeight(size);
    height += LibraryMetrics::kCardSpacing + 2 * QFontMetrics(titleFont()).lineSpacing();
    if (namedCategory) height += LibraryMetrics::kCardSpacing + meta;
    height += LibraryMetrics::kCardSpacing + std::max(2 * meta, kBadgeSide);
    height += LibraryMetrics::kCardSpacing + JobToolButtonMetrics::kSide;
    return height;
}

LibraryCard::LibraryCard(const LibraryItemContext& context, const JobSummary& job, int width,
                         LibraryThumbnailSize size, bool marked, QWidget* parent)
    : LibraryItem(context, job, parent), marked_(marked) {
    const QString id = QString::fromStdString(job.jobId);
    const QString title = DisplayText::text(job.title);
    setObjectName(QStringLiteral("library-card-") + id);
    setAccessibleName(title);
    setAttribute(Qt::WA_StyledBackground, false);
    AppModel& model = context.model;
    const auto& state = model.state();
    const bool checking = state.checkingJobIds.contains(job.jobId);
    const FileCheckBadge badge = fileCheckBadge(job.fileConfidence(checking));
    const int meta = QFontMetrics(TavroVisualStyle::metadata()).lineSpacing();

    auto* stack = new QVBoxLayout(this);
    const int pad = LibraryMetrics::kCardPadding;
    stack->setContentsMargins(pad, pad, pad, pad);
    stack->setSpacing(LibraryMetrics::kCardSpacing);

    thumb_ = new JobThumb(context.thumbnails, thumbnailPath(), cardThumbnailHeight(size),
                          QString::fromUtf8(transferSymbol(job)), cardThumbnailWidth(width), this);
    // The plate is a child of the picture and belongs to no layout of it, so it floats over the
    // image and has to be sized and placed by hand.
    auto* plate = new MarkPlate(thumb_);
    auto* plateLayout = new QHBoxLayout(plate);
    plateLayout->setContentsMargins(kMarkPadding, kMarkPadding, kMarkPadding, kMarkPadding);
    plateLayout->addWidget(makeLibraryMark(context.window, job, plate));
    // Must follow the adding of the mark: the plate takes its size from what its layout holds at
    // this moment.
    plate->adjustSize();
    plate->move(kMarkInset, kMarkInset);
    stack->addWidget(thumb_);

    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("library-card-title"));
    titleLabel->setFont(titleFont());
    titleLabel->setWordWrap(true);
    // Left to itself, QLabel guesses the format and would render a title that looks like markup as
    // rich text.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A title that wraps to more than two lines is cut off here; the tool tip has all of it.
    titleLabel->setFixedHeight(2 * QFontMetrics(titleFont()).lineSpacing());
    // Ignoring the width hint keeps a long unbroken word from demanding a card wider than its
    // column.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    titleLabel->setToolTip(title);
    stack->addWidget(titleLabel);

    // Without a name no row is added at all, not even an empty one, which is the case heightFor()
    // leaves out.
    if (const auto name = libraryCategoryName(state.workspace, job)) {
        auto* category = new ElidedLabel(this);
        category->setObjectName(QStringLiteral("library-card-category"));
        category->setFont(TavroVisualStyle::metadata());
        category->setFullText(DisplayText::text(*name));
        TavroVisualStyle::tintSecondary(*category);
        stack->addWidget(category);
    }

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(4);
    statusRow->addWidget(makeBadge(badge, kBadgeSide), 0, Qt::AlignTop);
    // Two lines, the second ending in "…" when the error is longer; the
    // whole error and the badge's help in the tool tip.
    auto* status = new ElidedLabel(this, Qt::ElideRight, 2);
    status->setObjectName(QStringLiteral("library-card-status"));
    status->setFont(TavroVisualStyle::metadata());
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The same maximum as in heightFor(): a small font must not make the row lower than the badge.
    status->setFixedHeight(std::max(2 * meta, kBadgeSide));
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    status->setHelpText(badge.help);
    status->setFullText(DisplayText::text(model.fileStatusLine(job)));
    TavroVisualStyle::tintSecondary(*status);
    statusRow->addWidget(status, 1);
    stack->addLayout(statusRow);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(LibraryMetrics::kCardToolSpacing);
    // A card carries only the file's actions and the retry.
    for (JobToolButton* tool : makeTools({Tool::play, Tool::reveal, Tool::retry}, checking)) tools->addWidget(tool);
    // The stretch pushes the menu button to the right edge, however many tools come before it.
    tools->addStretch(1);
    menuButton_ = new QToolButton(this);
    menuButton_->setObjectName(QStringLiteral("library-card-menu"));
    menuButton_->setAutoRaise(true);
    menuButton_->setIcon(symbolIcon(QStringLiteral("ellipsis.circle")));
    menuButton_->setAccessibleName(QStringLiteral("Actions for ") + title);
    menuButton_->setToolTip(QStringLiteral("Actions for ") + title);
    // With no callback to fill the menu there would be nothing to show, so the button is disabled.
    menuButton_->setEnabled(static_cast<bool>(context.fillJobMenu));
    // Captures only the card: the constructor's parameters are gone by the time of a click, so
    // context and job come from the accessors. The menu opens at the button's lower left corner.
    connect(menuButton_, &QToolButton::clicked, this, [this] {
        popUpJobMenu(this->context(), this->job(), this, menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
    });
    tools->addWidget(menuButton_);
    stack->addLayout(tools);
    // A card in a row with a higher neighbour gets spare height; this gathers it at the bottom
    // instead of spreading it between the rows.
    stack->addStretch(1);
}

void LibraryCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen one pixel wide is centred on its path, so the half-pixel inset keeps the border inside
    // the widget: at a width of 200 the path runs from 0.5 to 199.5 and the stroke from 0 to 200.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(bounds, LibraryMetrics::kCardCornerRadius, LibraryMetrics::kCardCornerRadius);
    painter.fillPath(path, marked_ ? TavroVisualStyle::selected(palette()) : TavroVisualStyle::chrome(palette()));
    painter.setPen(QPen(marked_ ? TavroVisualStyle::accent(palette()) : TavroVisualStyle::border(palette()), 1.0));
    painter.drawPath(path);
}

}  // namespace tavro
