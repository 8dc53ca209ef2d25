#pragma once
// Pauses, resumes or cancels a chosen group of admitted downloads (queued,
// running or paused) in one step. The presenter hands over the jobs it
// listed, each with the desktop revision it listed it under; the sheet asks
// the queue for a fresh controls review, refuses to go on when any of those
// jobs has changed since, and keeps its rows checked against the model's
// job list until the group is applied. A review applies one group, once:
// afterwards every control stays inert and the sheet shows the outcome until
// the user closes it.
//
// The sheet is busy (Close, Escape and closing refused) while the group is
// being applied.

#include <QMessageBox>
#include <QPointer>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/sheets/sheet_dialog.h"
#include "core/model/job_summary.h"
#include "core/planning/download_control_batch.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavro {

class AppModel;

namespace DownloadControlsMessages {
inline constexpr std::string_view scopeChanged =
    "The reviewed downloads changed. Close this review and check the current selection.";
inline constexpr std::string_view unavailable =
    "No admitted-download review is available. Check Downloads. Waiting items have a separate Start workflow in "
    "Saved.";
inline constexpr std::string_view applying = "Saving the whole selected group before applying its controls.";
inline constexpr std::string_view applied =
    "Selected controls applied. Check Downloads and Library for current progress. Open a new review for another "
    "action.";
// "Manage selected controls when 32 or fewer admitted downloads remain. …"
std::string tooMany();
}  // namespace DownloadControlsMessages

class DownloadControlsSheet final : public SheetDialog {
    Q_OBJECT

public:
    using Action = DownloadControlBatch::Action;

    // `scope`: job id to the desktop revision it was listed with; only these
    // jobs are shown. `preselect`: select every scoped row that can take the
    // action once the review is loaded.
    DownloadControlsSheet(AppModel& model, std::map<std::string, std::string> scope, bool preselect,
                          QWidget* parent = nullptr);

    const std::optional<DownloadControlBatch>& preview() const { return preview_; }
    const QString& message() const { return message_; }
    bool isSubmitting() const { return submitting_; }
    bool isConfirmingCancellation() const { return confirmation_ != nullptr; }
    // The review's rows among the scope, in the review's order.
    std::vector<DownloadControlBatch::Row> shownRows() const;
    QString actionTitle() const;
    QString actionHelp() const;
    QString countsText() const;

    // What the controls do.
    void chooseAction(Action action);
    void setRowSelected(const std::string& jobId, bool selected);
    void selectEligible();
    void clearSelection();
    // The action button: pause and resume apply at once, cancel asks first.
    void pressAction();
    void performSelected();

    QComboBox& actionPicker() const { return *actionPicker_; }
    QPushButton& selectEligibleButton() const { return *selectEligible_; }
    QPushButton& clearSelectionButton() const { return *clearSelection_; }
    QPushButton& closeButton() const { return *close_; }
    QPushButton& actionButton() const { return *action_; }
    QLabel& applyingLabel() const { return *applying_; }
    QLabel& messageLabel() const { return *messageLine_; }
    // The row's toggle, null when the row is not shown.
    QCheckBox* rowToggle(const std::string& jobId) const;
    QLabel* rowDetail(const std::string& jobId) const;
    // The cancellation question while it is shown, else null.
    QMessageBox* cancellationConfirmation() const { return confirmation_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct RowWidgets {
        std::string jobId;
        QCheckBox* toggle;
        QLabel* title;
        QLabel* detail;
    };

    void build();
    void load();
    void adopt(std::optional<DownloadControlBatch> batch, std::optional<DownloadControlBatch::ValidationError> refusal);
    void noticeModel();
    void render();
    void rebuildRows();
    void setMessage(QString text);

    AppModel& model_;
    const std::map<std::string, std::string> scope_;
    const bool preselect_;
    std::optional<DownloadControlBatch> preview_;
    QString message_;
    bool submitting_ = false;
    bool loadStarted_ = false;
    // The job list the rows were last checked against.
    std::vector<JobSummary> seenJobs_;

    QWidget* reviewPart_;
    QComboBox* actionPicker_;
    QLabel* counts_;
    QPushButton* selectEligible_;
    QPushButton* clearSelection_;
    QWidget* rowsHolder_;
    QVBoxLayout* rowsLayout_;
    std::vector<RowWidgets> rows_;
    QLabel* help_;
    QLabel* messageLine_;
    QPushButton* close_;
    QLabel* applying_;
    QPushButton* action_;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace tavro
