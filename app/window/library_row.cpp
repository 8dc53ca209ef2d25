#include "app/window/library_row.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/player/elided_label.h"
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

constexpr int kBadgeSide = 20;  // the title-3 size
constexpr int kLineGap = 2;

QFont titleFont() {
    QFont font;
    font.setPointSizeF(LibraryMetrics::kTitlePointSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

void colour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

}  // namespace

int LibraryRow::heightFor(const JobSummary& job, const DownloadWorkspace& workspace) {
    const int meta = QFontMetrics(TavroVisualStyle::metadata()).lineSpacing();
    int text = QFontMetrics(titleFont()).lineSpacing();
    if (libraryCategoryName(workspace, job)) text += kLineGap + meta;
    if (job.needsSubtitleRetry()) text += kLineGap + 2 * meta;
    text += kLineGap + 2 * meta;
    return std::max(LibraryMetrics::kRowMinimumHeight, text + 2 * LibraryMetrics::kRowVerticalPadding);
}

LibraryRow::LibraryRow(const LibraryItemContext& context, const JobSummary& job, QWidget* parent)
    : QWidget(parent), context_(context), job_(job) {
    const QString id = QString::fromStdString(job.jobId);
    setObjectName(QStringLiteral("library-row-") + id);
    setAccessibleName(DisplayText::text(job.title));
    AppModel& model = context.model;
    const auto& state = model.state();
    const bool checking = state.checkingJobIds.contains(job.jobId);
    const FileCheckBadge badge = fileCheckBadge(job.fileConfidence(checking));
    const LibraryJobButtons buttons = LibraryJobButtons::of(job);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(LibraryMetrics::kRowIndent, LibraryMetrics::kRowVerticalPadding, 0,
                            LibraryMetrics::kRowVerticalPadding);
    row->setSpacing(LibraryMetrics::kRowSpacing);
    row->setAlignment(Qt::AlignTop);

    row->addWidget(makeLibraryMark(context.window, job, this), 0, Qt::AlignTop);
    const std::optional<QString> thumbPath =
        job.thumbnailPath ? std::optional(QString::fromStdString(*job.thumbnailPath)) : std::nullopt;
    row->addWidget(new JobThumb(context.thumbnails, thumbPath, LibraryMetrics::kRowThumbSide,
                                QString::fromUtf8(transferSymbol(job)), std::nullopt, this),
                   0, Qt::AlignTop);
    auto* badgeLabel = new QLabel(this);
    badgeLabel->setObjectName(QStringLiteral("file-check-badge"));
    badgeLabel->setPixmap(
        tintedSymbol(badge.systemImage, kBadgeSide, badge.colour(palette()), devicePixelRatioF()));
    badgeLabel->setToolTip(badge.help);
    badgeLabel->setAccessibleName(badge.word);
    badgeLabel->setAccessibleDescription(badge.help);
    badgeLabel->setProperty("systemImage", badge.systemImage);
    row->addWidget(badgeLabel, 0, Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(kLineGap);
    lines->setContentsMargins(0, 0, 0, 0);
    auto* title = new ElidedLabel(this);
    title->setObjectName(QStringLiteral("library-row-title"));
    title->setFont(titleFont());
    title->setFullText(DisplayText::text(job.title));
    lines->addWidget(title);
    const QColor secondary = TavroVisualStyle::secondaryText(palette());
    const QColor warning = TavroVisualStyle::warning(palette());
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
        warningLine->setTextFormat(Qt::PlainText);
        warningLine->setMaximumHeight(2 * meta);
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
    colour(*status, job.verified == false ? warning : secondary);
    lines->addWidget(status);
    lines->addStretch(1);
    row->addLayout(lines, 1);

    const auto addTool = [&](const QString& symbol, const QString& label, const QString& name,
                             std::function<void()> action) {
        auto* button = new JobToolButton(symbol, label, std::move(action), this);
        button->setObjectName(name);
        row->addWidget(button, 0, Qt::AlignTop);
        return button;
    };
    AppModel* m = &model;
    if (buttons.retry) {
        addTool(QStringLiteral("arrow.clockwise"), buttons.retryLabel(), QStringLiteral("library-redownload"),
                [m, job] { LibraryJobActions::redownload(*m, job); });
        addTool(QStringLiteral("xmark.circle"), QStringLiteral("Remove"), QStringLiteral("library-remove"),
                [m, job] { LibraryJobActions::remove(*m, job); });
    }
    if (buttons.play) {
        auto* play = addTool(QStringLiteral("play.fill"), QStringLiteral("Play"), QStringLiteral("library-play"),
                             [m, job] { LibraryJobActions::play(*m, job); });
        play->setEnabled(!checking);
    }
    if (buttons.reveal)
        addTool(QStringLiteral("folder"), QStringLiteral("Reveal"), QStringLiteral("library-reveal"),
                [m, job] { LibraryJobActions::reveal(*m, job); });
    addTool(QStringLiteral("info.circle"), QStringLiteral("Properties"), QStringLiteral("library-properties"),
            [m, job] { LibraryJobActions::properties(*m, job); });
}

void LibraryRow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        LibraryJobActions::properties(context_.model, job_);
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void LibraryRow::contextMenuEvent(QContextMenuEvent* event) {
    if (popUpJobMenu(context_, job_, this, event->globalPos())) event->accept();
}

}  // namespace tavro
