/*
 * Turns a scroll position into a range of job indexes and matches the made row widgets to it. New
 * jobs, a resize, a scroll and a request for one job all end in realize(), which runs
 * realizeOnce() through pass_. The canvas takes the height of the whole list, so the scroll bar is
 * right though few rows exist. Scrolling reads jobs_ again later, so its pointers must stay valid
 * between calls to setJobs.
 */
#include "app/window/transfer_row_list.h"

#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <utility>

#include "app/window/scrolled_away_widget.h"
#include "app/window/transfer_row.h"

namespace tavro {

// A row height below 1 is raised to 1, since realizeOnce divides by it.
TransferRowList::TransferRowList(int rowHeight, MakeRow make, UpdateRow update, QWidget* parent)
    : QScrollArea(parent), rowHeight_(std::max(rowHeight, 1)), make_(std::move(make)), update_(std::move(update)),
      canvas_(new QWidget) {
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    canvas_->setObjectName(QStringLiteral("transfer-rows"));
    canvas_->setAutoFillBackground(true);
    canvas_->setBackgroundRole(QPalette::Base);  // the canvas
    setWidget(canvas_);
    verticalScrollBar()->setSingleStep(rowHeight_ / 3);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { realize(); });
}

void TransferRowList::setJobs(std::vector<const JobSummary*> jobs) {
    jobs_ = std::move(jobs);
    const int height = static_cast<int>(jobs_.size()) * rowHeight_;
    if (canvas_->height() != height || canvas_->width() != viewport()->width())
        canvas_->resize(viewport()->width(), height);
    // Needed even when the canvas keeps its size: the same number of jobs can be other jobs or
    // carry new values, and no scroll signal would come.
    realize();
}

TransferRow* TransferRowList::row(const std::string& jobId) const {
    const auto found = made_.find(jobId);
    return found == made_.end() ? nullptr : found->second;
}

std::vector<TransferRow*> TransferRowList::rows() const {
    std::vector<TransferRow*> ordered;
    for (const JobSummary* job : jobs_)
        if (TransferRow* made = row(job->jobId)) ordered.push_back(made);
    return ordered;
}

void TransferRowList::ensureJobVisible(const std::string& jobId) {
    const auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const JobSummary* job) { return job->jobId == jobId; });
    if (found == jobs_.end()) return;
    const int top = static_cast<int>(found - jobs_.begin()) * rowHeight_;
    // Aims at the row's middle with a margin of half a row plus one pixel, so the whole row comes
    // into view: at height 60, index 5 gives y 330 and margin 31, which spans 299 to 361.
    ensureVisible(0, top + rowHeight_ / 2, 0, rowHeight_ / 2 + 1);
    realize();
}

void TransferRowList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The scroll area does not resize its widget itself here, so the width follows the viewport by
    // hand.
    if (canvas_->width() != viewport()->width()) canvas_->resize(viewport()->width(), canvas_->height());
    realize();
}

void TransferRowList::realize() {
    pass_.run([this] { realizeOnce(); });
}

void TransferRowList::realizeOnce() {
    // The rows in view and one screen above and below.
    const int screen = std::max(viewport()->height(), rowHeight_);
    const int top = verticalScrollBar()->value();
    const auto count = static_cast<int>(jobs_.size());
    // With rows of 60, a viewport of 600 and a scroll value of 1200, first is 10 and last is 41,
    // one past the end. Both are clamped, so a short or empty list gives a short or empty range.
    const int first = std::clamp((top - screen) / rowHeight_, 0, count);
    const int last = std::clamp((top + 2 * screen) / rowHeight_ + 1, first, count);
    const int width = canvas_->width();

    std::unordered_map<std::string, TransferRow*> kept;
    kept.reserve(static_cast<std::size_t>(last - first));
    for (int i = first; i < last; ++i) {
        const JobSummary& job = *jobs_[static_cast<std::size_t>(i)];
        TransferRow* made = nullptr;
        if (const auto found = made_.find(job.jobId); found != made_.end()) {
            made = found->second;
            made_.erase(found);
        } else {
            made = make_(job, canvas_);
        }
        const QRect place(0, i * rowHeight_, width, rowHeight_);
        if (made->geometry() != place) made->setGeometry(place);
        update_(*made, job);
        if (made->isHidden()) made->show();
        kept.emplace(job.jobId, made);
    }
    // Whatever is still in made_ fell outside the range. The new map is in place before those rows
    // are let go, so row() no longer finds them.
    const auto gone = std::exchange(made_, std::move(kept));
    for (const auto& [id, row] : gone) letGoOfScrolledAwayWidget(*this, *row);
}

}  // namespace tavro
