#include "app/window/library_item.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMouseEvent>

#include "app/model/app_model.h"
#include "app/style/symbol_icons.h"
#include "app/window/job_tool_button.h"
#include "app/window/library_presentation.h"

namespace tavro {

LibraryItem::LibraryItem(const LibraryItemContext& context, const JobSummary& job, QWidget* parent)
    : QWidget(parent), context_(context), job_(job) {}

QFont LibraryItem::titleFont() {
    QFont font;
    font.setPointSizeF(LibraryMetrics::kTitlePointSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

std::optional<QString> LibraryItem::thumbnailPath() const {
    return job_.thumbnailPath ? std::optional(QString::fromStdString(*job_.thumbnailPath)) : std::nullopt;
}

QLabel* LibraryItem::makeBadge(const FileCheckBadge& badge, int side) {
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("file-check-badge"));
    label->setPixmap(tintedSymbol(badge.systemImage, side, badge.colour(palette()), devicePixelRatioF()));
    label->setToolTip(badge.help);
    label->setAccessibleName(badge.word);
    label->setProperty("systemImage", badge.systemImage);
    return label;
}

std::vector<JobToolButton*> LibraryItem::makeTools(std::initializer_list<Tool> tools, bool checking) {
    const LibraryJobButtons offered = LibraryJobButtons::of(job_);
    AppModel* m = &context_.model;
    const JobSummary job = job_;
    std::vector<JobToolButton*> made;
    const auto add = [&](const QString& symbol, const QString& label, const QString& name,
                         std::function<void()> action) {
        auto* button = new JobToolButton(symbol, label, std::move(action), this);
        button->setObjectName(name);
        made.push_back(button);
        return button;
    };
    for (const Tool tool : tools) {
        switch (tool) {
            case Tool::retry:
                if (offered.retry)
                    add(QStringLiteral("arrow.clockwise"), offered.retryLabel(), QStringLiteral("library-redownload"),
                        [m, job] { LibraryJobActions::redownload(*m, job); });
                break;
            case Tool::remove:
                if (offered.retry)
                    add(QStringLiteral("xmark.circle"), QStringLiteral("Remove"), QStringLiteral("library-remove"),
                        [m, job] { LibraryJobActions::remove(*m, job); });
                break;
            case Tool::play:
                if (offered.play)
                    add(QStringLiteral("play.fill"), QStringLiteral("Play"), QStringLiteral("library-play"),
                        [m, job] { LibraryJobActions::play(*m, job); })
                        ->setEnabled(!checking);
                break;
            case Tool::reveal:
                if (offered.reveal)
                    add(QStringLiteral("folder"), QStringLiteral("Reveal"), QStringLiteral("library-reveal"),
                        [m, job] { LibraryJobActions::reveal(*m, job); });
                break;
            case Tool::properties:
                add(QStringLiteral("info.circle"), QStringLiteral("Properties"), QStringLiteral("library-properties"),
                    [m, job] { LibraryJobActions::properties(*m, job); });
                break;
        }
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
    if (popUpJobMenu(context_, job_, this, event->globalPos())) event->accept();
}

}  // namespace tavro
