/*
 * Holds the behaviour that list rows and grid cards share for one job. The item keeps its own
 * copies of the context and the job, so its later clicks do not depend on what the caller passed
 * in. Subclasses call makeBadge and makeTools while building their layouts; both create children
 * of the item and return them for the subclass to place. Clicks on tools and double clicks end in
 * LibraryJobActions, and a context click in popUpJobMenu.
 */
#include "app/window/library_item.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMouseEvent>

#include "app/model/app_model.h"
#include "app/style/palette_tint.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/job_tool_button.h"
#include "app/window/library_presentation.h"

namespace tavro {

LibraryItem::LibraryItem(const LibraryItemContext& context, const JobSummary& job, QWidget* parent)
    : QWidget(parent), context_(context), job_(job) {}

QFont LibraryItem::titleFont() { return TavroVisualStyle::scaled(LibraryMetrics::kTitlePointSize, QFont::DemiBold); }

std::optional<QString> LibraryItem::thumbnailPath() const {
    return job_.thumbnailPath ? std::optional(QString::fromStdString(*job_.thumbnailPath)) : std::nullopt;
}

QLabel* LibraryItem::makeBadge(const FileCheckBadge& badge, int side) {
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("file-check-badge"));
    // The colour function keeps its own copy of the badge, since it is asked again with a palette
    // after the caller's badge may be gone.
    PaletteTint::showSymbol(*label, badge.systemImage, side,
                            [badge](const QPalette& around) { return badge.colour(around); });
    label->setToolTip(badge.help);
    label->setAccessibleName(badge.word);
    label->setProperty("systemImage", badge.systemImage);
    return label;
}

namespace {

// What one tool button needs. The action can be a plain function pointer because the functions of
// LibraryJobActions share one signature.
struct ToolSpec {
    QString symbol;
    QString label;
    QString name;
    bool offered;
    void (*action)(AppModel&, const JobSummary&);
};

}  // namespace

// Looks up each requested tool, drops those the job's state does not offer, and keeps the caller's
// order for the rest. A job with a path but nothing to retry, asked for retry, remove and reveal,
// yields just the reveal button.
std::vector<JobToolButton*> LibraryItem::makeTools(std::initializer_list<Tool> tools, bool checking) {
    const LibraryJobButtons offered = LibraryJobButtons::of(job_);
    const auto spec = [&offered](Tool tool) -> ToolSpec {
        switch (tool) {
            case Tool::retry:
                return {QStringLiteral("arrow.clockwise"), offered.retryLabel(), QStringLiteral("library-redownload"),
                        offered.retry, &LibraryJobActions::redownload};
            case Tool::remove:
                return {QStringLiteral("xmark.circle"), QStringLiteral("Remove"), QStringLiteral("library-remove"),
                        offered.retry, &LibraryJobActions::remove};
            case Tool::play:
                return {QStringLiteral("play.fill"), QStringLiteral("Play"), QStringLiteral("library-play"),
                        offered.play, &LibraryJobActions::play};
            case Tool::reveal:
                return {QStringLiteral("folder"), QStringLiteral("Reveal"), QStringLiteral("library-reveal"),
                        offered.reveal, &LibraryJobActions::reveal};
            // Leaves the switch for the return below, which also gives the lambda a result on
            // every path.
            case Tool::properties: break;
        }
        return {QStringLiteral("info.circle"), QStringLiteral("Properties"), QStringLiteral("library-properties"), true,
                &LibraryJobActions::properties};
    };
    AppModel* model = &context_.model;
    std::vector<JobToolButton*> made;
    for (const Tool tool : tools) {
        const ToolSpec wanted = spec(tool);
        if (!wanted.offered) continue;
        // The callback holds the model's address, a copy of the job and the function, and nothing
        // of this item.
        auto* button = new JobToolButton(
            wanted.symbol, wanted.label, [model, job = job_, action = wanted.action] { action(*model, job); }, this);
        button->setObjectName(wanted.name);
        if (tool == Tool::play) button->setEnabled(!checking);
        made.push_back(button);
    }
    return made;
}

void LibraryItem::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        LibraryJobActions::properties(context_.model, job_);
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void LibraryItem::contextMenuEvent(QContextMenuEvent* event) {
    // Without a menu the event is not accepted here, so Qt can offer it to the parent widget.
    if (popUpJobMenu(context_, job_, this, event->globalPos())) event->accept();
}

}  // namespace tavro
