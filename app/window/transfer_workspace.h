#pragma once
// The Downloads or the Saved list of the main window: the header's queue
// filter and Organize menu (beside the title and the drop target), the
// search, order and review row, the bar of actions on marked jobs, the
// first-run browser button, and below them the list of rows with the
// inspector of the selected job on a wide window, or the view that says why
// nothing is listed.
//
// Everything it shows is derived again from the model and the window's
// state on each change, over the model's rows in place: it holds the
// model's list of jobs rather than a copy. Rows are made only for the jobs
// in view (TransferRowList), kept per job and updated in place; a row moves
// only when the sequence of shown jobs changes.

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/model_job_list.h"
#include "core/model/job_summary.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tavro {

class MainWindow;
class TransferDetailsPane;
class TransferRow;
class TransferRowList;
class WorkspaceTitle;

namespace TransferWorkspaceMetrics {
inline constexpr int kInspectorMinimumWidth = 940;
inline constexpr int kQueueFilterWidth = 112;
inline constexpr int kOrderWidth = 105;
inline constexpr int kHeaderPadding = 16;
inline constexpr int kRowSpacing = 8;
inline constexpr int kMarkedSpacing = 6;
}  // namespace TransferWorkspaceMetrics

class TransferWorkspace final : public QWidget {
public:
    // Fills the window's transfer content for `saved` and adds its controls
    // to that workspace's header.
    TransferWorkspace(MainWindow& window, bool saved);

    bool isSaved() const { return saved_; }

    // What the last update derived (copies, made when asked).
    std::vector<JobSummary> shownJobs() const;
    std::size_t shownCount() const { return shown_.size(); }
    std::vector<JobSummary> markedJobs() const;
    std::optional<JobSummary> selectedJob() const;
    bool showsInspector() const { return inspectorShown_; }

    // The row of a job while it is in view (or near it); null otherwise.
    TransferRow* row(const std::string& jobId) const;
    // The rows made, in the list's order.
    std::vector<TransferRow*> rows() const;
    TransferDetailsPane* inspector() const { return inspector_; }
    QComboBox* queueFilter() const { return queueFilter_; }
    QToolButton* organizeButton() const { return organize_; }
    QLineEdit* searchField() const { return search_; }
    QComboBox* orderPicker() const { return order_; }
    QPushButton* reviewButton() const { return review_; }
    QWidget* markedBar() const { return markedBar_; }
    QLabel* markedLabel() const { return markedLabel_; }
    QPushButton* markedButton(const QString& label) const;
    QPushButton* browserSetupButton() const { return browserSetup_; }
    // The empty ("Nothing downloading", "No saved links"), no-match and
    // list pages of the content.
    QStackedWidget* pages() const { return pages_; }
    TransferRowList* list() const { return list_; }
    // How many times the sequence of shown jobs changed (rows moved).
    std::uint64_t relayouts() const { return relayouts_; }
    // The time spent bringing the list up to date, in all.
    std::chrono::nanoseconds refreshTime() const { return refreshTime_; }

    // Brings everything up to date (the model and the window call it on
    // each change).
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildHeader();
    void buildContent();
    QWidget* buildUnavailable(const QString& identifier, const QString& symbol, const QString& title,
                              const QString& description, const QString& action, std::function<void()> run);
    void updateQueueFilter();
    void updateHeader(const std::vector<const JobSummary*>& marked);
    void updateRows();
    std::vector<const JobSummary*> marked() const;
    const JobSummary* selected() const;
    void review();
    void runMarked(const QString& which);

    MainWindow& window_;
    bool saved_;
    bool refreshing_ = false;
    bool owed_ = false;
    bool inspectorShown_ = false;
    // The model's list the shown jobs point into, held while they do.
    ModelJobList listed_;
    std::vector<const JobSummary*> shown_;
    std::optional<std::vector<std::string>> shownIds_;
    const JobSummary* selected_ = nullptr;
    std::uint64_t relayouts_ = 0;
    std::chrono::nanoseconds refreshTime_{0};

    WorkspaceTitle* title_ = nullptr;
    QComboBox* queueFilter_ = nullptr;
    QToolButton* organize_ = nullptr;
    QLineEdit* search_ = nullptr;
    QComboBox* order_ = nullptr;
    QPushButton* review_ = nullptr;
    QWidget* markedBar_ = nullptr;
    QLabel* markedLabel_ = nullptr;
    std::map<QString, QPushButton*> markedButtons_;
    QPushButton* browserSetup_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    QWidget* noMatchPage_ = nullptr;
    QWidget* listPage_ = nullptr;
    TransferRowList* list_ = nullptr;
    QWidget* inspectorColumn_ = nullptr;
    TransferDetailsPane* inspector_ = nullptr;
};

// Puts a workspace in each of the window's two transfer tabs.
void installTransferWorkspaces(MainWindow& window);

}  // namespace tavro
