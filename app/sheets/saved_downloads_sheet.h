#pragma once
// The review of saved downloads (waiting and scheduled rows): start or
// cancel the selected ones one at a time, copy their distinct links, or move
// them together to the front or the end of the saved list.
//
// One SavedDownloadBatch over every saved download of the model is built
// when the sheet opens; only the rows of the scope (the presenter's job ids
// with the revision it listed them with) are shown. The review is checked
// against the model's list whenever that changes, so a row that changed
// since it was reviewed is never sent. A start or cancel run sends one row
// at a time in review order, reads Stop only between rows and ends at the
// first refusal; an attempted row is never sent again from this review. The
// sheet changes nothing itself: every change is a command of the model.

#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/sheets/review_run_sheet.h"
#include "core/model/download_workspace.h"
#include "core/model/job_summary.h"
#include "core/planning/saved_download_batch.h"

class QLabel;
class QMessageBox;
class QWidget;

namespace tavro {

class AppModel;

namespace SavedDownloadsTexts {
inline constexpr char unavailable[] = "No saved-download selection is available. Close this review and check Saved.";
inline constexpr char scopeChanged[] =
    "The reviewed saved links changed. Close this review and check the current selection.";
inline constexpr char running[] = "Stop waits for the current reply, then leaves unattempted items alone.";
inline constexpr char refused[] =
    "Stopped after a refusal. Continue handles only unattempted selected items. Close this review to deliberately "
    "retry a refused item.";
inline constexpr char stopped[] =
    "Stopped. Completed actions are kept. Continue handles only unattempted selected items.";
inline constexpr char finished[] =
    "Finished. Check each outcome in Downloads, Saved or Library. Attempted items cannot replay from this review.";
inline constexpr char clipboardFailed[] = "Clipboard write failed.";
inline constexpr char clipboardFailedMessage[] = "Clipboard write failed. Open a new review to retry.";
inline constexpr char savingOrder[] = "Saving the selected order as one operation.";
inline constexpr char orderSaved[] =
    "Saved order updated. Start instructions are kept. Close this review to see the new order.";
}  // namespace SavedDownloadsTexts

class SavedDownloadsSheet final : public ReviewRunSheetOf<SavedDownloadBatch> {
    Q_OBJECT

public:
    // `scope`: job id to the desktop revision the presenter listed it with.
    // `model` outlives the sheet.
    SavedDownloadsSheet(QWidget* parent, AppModel& model, std::map<std::string, std::string> scope, bool preselect);

    // The rows shown: the review's rows of the scope, searched and sorted.
    std::vector<SavedDownloadBatch::Row> shownRows() const;
    bool isSelectable(const SavedDownloadBatch::Row& row) const;
    QString rowStatus(const SavedDownloadBatch::Row& row) const;
    QString actionButtonTitle() const override;

    void chooseAction(SavedDownloadBatch::Action action);
    void setQuery(const QString& query);
    void setSort(SavedDownloadBatch::Sort sort);
    void setRowSelected(const std::string& jobId, bool selected) override;
    void selectVisible() override;
    // The action button: cancel asks first (cancelConfirmation()).
    void pressAction() override;
    QMessageBox* cancelConfirmation() const { return confirmation_; }

    void performSelected() override;
    void copySelected();
    void moveSelected();

private:
    void build();
    void modelChanged();
    void renderReview() override;
    bool runShowsStop() const override;
    void renderFooter(bool hasReview) override;
    bool sendNextRow() override;
    void renderRows();

    AppModel& model_;
    const std::map<std::string, std::string> scope_;
    const bool preselect_;
    SavedDownloadBatch::Action runAction_ = SavedDownloadBatch::Action::start;
    QString query_;
    SavedDownloadBatch::Sort sort_ = SavedDownloadBatch::Sort::savedOrder;
    std::vector<JobSummary> seenJobs_;
    DownloadWorkspace seenWorkspace_;

    QLabel* savingOrder_ = nullptr;
};

}  // namespace tavro
