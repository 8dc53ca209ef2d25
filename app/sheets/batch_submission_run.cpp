/*
 * Carries the selected rows of a sheet's preview to the model one link at a time. start() arms the
 * first step; next() takes a row from the batch and hands its URL over, and answered() writes the
 * result back, then queues next() again or closes the run through end(). The run has no owner of
 * its own: the pending timer or model callback holds the shared pointer, so it dies once no step
 * is outstanding. Each step asks liveSheet() for the sheet again, because the sheet can close
 * between two steps.
 */
#include "app/sheets/batch_submission_run.h"

#include <QTimer>

#include <algorithm>

#include "app/model/app_model.h"
#include "app/sheets/batch_download_sheet.h"
#include "app/sheets/display_text.h"
#include "core/queue/ipc_download_limits.h"
#include "core/queue/job_queue.h"

namespace tavro {
namespace {

namespace M = BatchRunMessages;

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void BatchSubmissionRun::start(BatchDownloadSheet& sheet) {
    if (sheet.isSubmitting() || sheet.model().state().isSubmittingURL) return;
    if (!sheet.preview() || sheet.preview()->selectedCount() < 1) return;
    const bool later = sheet.downloadLater();
    sheet.beginRun();
    sheet.setMessage(fromUtf8(later ? M::startLater : M::startNow));
    // The constructor is private, which std::make_shared cannot reach; the pointer captured by the
    // timer then keeps the run alive.
    auto run = std::shared_ptr<BatchSubmissionRun>(new BatchSubmissionRun(sheet, later));
    // The first link goes after the sheet has drawn the run's start.
    QTimer::singleShot(0, &sheet, [run] { run->next(); });
}

// With limits of 32 and 512, 5 unfinished among 512 rows gives true, while 32 unfinished among 512
// gives false and is reported as capacity.
bool BatchSubmissionRun::libraryLimitReached(const JobQueue& queue) {
    // The queue's own order: the unfinished limit first, then the library's.
    const IPCDownloadLimits limits;
    const auto rows = queue.list();
    const auto unfinished =
        std::count_if(rows.begin(), rows.end(), [](const JobSummary& row) { return isUnfinished(row.state); });
    return unfinished < limits.maxUnfinishedJobs && static_cast<std::int64_t>(rows.size()) >= limits.maxTrackedJobs;
}

BatchSubmissionRun::BatchSubmissionRun(BatchDownloadSheet& sheet, bool downloadLater)
    : sheet_(&sheet), downloadLater_(downloadLater) {}

// The QPointer turns null when the sheet is destroyed; isOpen() covers a sheet that is closed but
// still exists.
BatchDownloadSheet* BatchSubmissionRun::liveSheet() const {
    BatchDownloadSheet* sheet = sheet_.data();
    return sheet != nullptr && sheet->isOpen() ? sheet : nullptr;
}

void BatchSubmissionRun::next() {
    BatchDownloadSheet* sheet = liveSheet();
    if (sheet == nullptr) return;
    if (sheet->stopRequested()) return finish();
    AppModel& model = sheet->model();
    if (static_cast<std::int64_t>(model.state().activeJobs.size()) >= IPCDownloadLimits{}.maxUnfinishedJobs)
        return end(M::capacity);

    std::optional<PastedDownloadBatch::Row> row;
    sheet->changePreview([&row](PastedDownloadBatch& batch) { row = batch.beginNextSelected(); });
    if (!row) return finish();

    // A model that is busy would refuse without a word of its own and leave
    // an older status line behind; the row goes back untouched instead.
    if (const auto busy = model.submissionBusyMessage()) {
        // The row was already begun, so the busy sentence is recorded first and the row is then
        // given back.
        sheet->changePreview([id = row->id, &busy](PastedDownloadBatch& batch) {
            batch.complete(id, *busy);
            batch.retryAfterCapacity(id);
        });
        return end(*busy);
    }

    PastedLinkChoices choices;
    choices.downloadLater = downloadLater_;
    model.enqueuePastedURL(row->url, choices,
                           [self = shared_from_this(), id = row->id](bool confirmed) { self->answered(id, confirmed); });
}

void BatchSubmissionRun::answered(std::size_t rowId, bool confirmed) {
    BatchDownloadSheet* sheet = liveSheet();
    if (sheet == nullptr) return;
    AppModel& model = sheet->model();
    if (confirmed) {
        sheet->changePreview([rowId](PastedDownloadBatch& batch) { batch.complete(rowId, std::nullopt); });
        // Queued, so the model's other callers (and the sheet's drawing) get
        // their turn between two links.
        QTimer::singleShot(0, sheet, [self = shared_from_this()] { self->next(); });
        return;
    }
    // The callback brings only a bool, so the reason is read from the model's status as it stands
    // at the answer.
    const std::string refusal = model.state().status;
    sheet->changePreview([rowId, &refusal](PastedDownloadBatch& batch) { batch.complete(rowId, refusal); });
    if (!downloadLater_ && model.state().lastSubmissionCode == M::queueFullCode) {
        sheet->changePreview([rowId](PastedDownloadBatch& batch) { batch.retryAfterCapacity(rowId); });
        return end(libraryLimitReached(*model.queue()) ? M::libraryLimit : M::capacity);
    }
    end(downloadLater_ ? M::rejectedLater : M::rejectedNow);
}

// Reached when Stop was pressed or no selected row is left; a Stop during the last accepted link
// still ends with the stopped text.
void BatchSubmissionRun::finish() {
    BatchDownloadSheet* sheet = liveSheet();
    if (sheet == nullptr) return;
    sheet->setSubmitting(false);
    if (sheet->stopRequested()) {
        sheet->setMessage(fromUtf8(downloadLater_ ? M::stoppedLater : M::stoppedNow));
    } else {
        sheet->setMessage(fromUtf8(downloadLater_ ? M::finishedLater : M::finishedNow));
    }
}

// Redacted because the busy sentence comes from the model.
void BatchSubmissionRun::end(std::string_view message) {
    BatchDownloadSheet* sheet = liveSheet();
    if (sheet == nullptr) return;
    sheet->setSubmitting(false);
    sheet->setMessage(DisplayText::text(message));
}

}  // namespace tavro
