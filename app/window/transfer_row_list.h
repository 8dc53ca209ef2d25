#pragma once
// The rows of a transfer list, made only for the jobs that can be seen.
// Every row has the same height, so the n-th job's row lies n row heights
// from the top and nothing is laid out: the list makes the rows of the jobs
// in view and of one screen above and below, keeps each as long as its job
// stays there (brought up to date in place, moved when its job moved), and
// lets go of the others as they scroll away. A list of thousands of jobs so
// costs a screenful of rows, and a download's progress touches its own row
// alone.
//
// The jobs are given as pointers into rows the owner holds until it gives
// the next ones. Rows are let go with deleteLater, so a row's own control
// may start the change that removes it.

#include <QScrollArea>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/window/scrolled_away_widget.h"
#include "core/model/job_summary.h"

namespace tavro {

class TransferRow;

class TransferRowList final : public QScrollArea {
public:
    // Makes the row of a job; `canvas` is its parent.
    using MakeRow = std::function<TransferRow*(const JobSummary& job, QWidget* canvas)>;
    // Brings a kept or new row up to date with its job.
    using UpdateRow = std::function<void(TransferRow& row, const JobSummary& job)>;

    TransferRowList(int rowHeight, MakeRow make, UpdateRow update, QWidget* parent = nullptr);

    // The jobs listed, in order.
    void setJobs(std::vector<const JobSummary*> jobs);
    std::size_t count() const { return jobs_.size(); }

    // The row of `jobId` while it is made; null otherwise.
    TransferRow* row(const std::string& jobId) const;
    // The rows made, in the list's order.
    std::vector<TransferRow*> rows() const;
    int madeCount() const { return static_cast<int>(made_.size()); }
    // Scrolls so that the job's row is in view and made.
    void ensureJobVisible(const std::string& jobId);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void realize();
    void realizeOnce();

    int rowHeight_;
    MakeRow make_;
    UpdateRow update_;
    QWidget* canvas_;
    std::vector<const JobSummary*> jobs_;
    std::unordered_map<std::string, TransferRow*> made_;
    RealizePass pass_;
};

}  // namespace tavro
