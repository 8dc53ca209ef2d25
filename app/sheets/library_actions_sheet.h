#pragma once
// The review of library items (finished and failed rows): copy their
// distinct links, save a new waiting copy of each failed one for later, or
// remove them from the history, keeping every file.
//
// One LibraryBatch over the presenter's jobs is built when the sheet opens.
// Saving retries and removing history run one row at a time in review
// order: the queue is asked off the GUI thread, the model's lists are
// refreshed, then the next row is taken. Stop is read only between rows and
// the first refusal ends the run. A row is handed out only while the
// model's copy of it still carries the revision it had when the run was
// confirmed (and, when the sheet opened, the one the presenter listed), so
// a row that changed meanwhile is never acted on; the queue checks the row
// once more itself.

#include <QString>
#include <QThreadPool>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/sheets/gui_continuation.h"
#include "app/sheets/review_run_sheet.h"
#include "core/model/job_summary.h"
#include "core/planning/library_batch.h"

class QMessageBox;
class QWidget;

namespace tavro {

class AppModel;

namespace LibraryActionsTexts {
inline constexpr char unavailable[] = "No Library selection is available. Close this review and check Library.";
inline constexpr char running[] = "Stop waits for the current reply, then leaves the remaining history untouched.";
inline constexpr char refused[] =
    "Stopped after a refusal. Continue handles only unattempted selected items. Open a new review to deliberately "
    "retry a refused item.";
inline constexpr char stopped[] =
    "Stopped. Completed actions are kept. Continue handles only unattempted selected items.";
inline constexpr char finished[] = "Finished. Check each outcome. Attempted items cannot replay from this review.";
inline constexpr char clipboardFailed[] = "Clipboard write failed. Open a new review to try again.";
inline constexpr char clipboardFailedMessage[] = "Could not write to the clipboard.";
}  // namespace LibraryActionsTexts

class LibraryActionsSheet final : public ReviewRunSheetOf<LibraryBatch> {
    Q_OBJECT

public:
    // `model` outlives the sheet.
    LibraryActionsSheet(QWidget* parent, AppModel& model, std::vector<JobSummary> jobs, std::set<std::string> marked);
    // Waits for a queue request still out.
    ~LibraryActionsSheet() override;

    QString rowStatus(const LibraryBatch::Row& row) const;
    QString actionButtonTitle() const override;

    void chooseAction(LibraryBatch::Action action);
    void setQuery(const QString& query);
    void setFilter(LibraryBatch::Filter filter);
    void setSort(LibraryBatch::Sort sort);
    void setRowSelected(const std::string& jobId, bool selected) override;
    void selectVisible() override;
    // The action button: removing history asks first (removalConfirmation()).
    void pressAction() override;
    QMessageBox* removalConfirmation() const { return confirmation_; }

    void performSelected() override;

private:
    void build();
    void modelChanged();
    // The model's library rows, leaving out those whose revision is no
    // longer the one recorded (they then count as changed).
    std::vector<JobSummary> unchangedJobs(const std::map<std::string, std::string>& revisions) const;
    void copySelected();
    void renderReview() override;
    bool sendNextRow() override;
    void renderRows();

    AppModel& model_;
    const std::vector<JobSummary> jobs_;
    const std::set<std::string> marked_;
    std::map<std::string, std::string> listedRevisions_;
    std::map<std::string, std::string> confirmedRevisions_;
    LibraryBatch::Action runAction_ = LibraryBatch::Action::saveRetries;
    std::vector<JobSummary> seenJobs_;

    // The queue requests' worker; the destructor waits for it first.
    QThreadPool pool_;
    GuiContinuation continuation_{pool_};
};

}  // namespace tavro
