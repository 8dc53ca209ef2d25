#pragma once
// The application's main window: a sidebar of the five tabs beside the
// selected tab's content, above the workspace footer with the status line.
//
// The selected tab is the model's (AppModel::setMainTab), so a submission or
// a shortcut action can switch it; the sidebar follows the model and writes
// to it, and a cleared sidebar selection keeps the tab. The window owns the
// rest of its state (MainWindowState): search texts, orders, filters, marks,
// the pending drop and the requests that present its sheets and its one
// confirmation alert. Each request is presented while it is held and
// cleared when its sheet closes; the sheets themselves come from
// MainWindowSheets, and the confirmed batches run the model's commands
// through MainWindowCommands.
//
// The tabs' contents are filled by their own views, in the containers this
// window names: the link intake and the list of each transfer workspace, the
// library's content, the browser tab and the footer's own rows.
//
// Reactions to the model (only to a change, not to what the window found
// when it was built): another tab clears the transfer marks and abandons a
// pending drop; a workspace without the filtered queue or category turns
// that filter back to all; a new library generation clears the library
// marks.

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/window/job_thumb_cache.h"
#include "app/window/main_tab.h"
#include "app/window/main_window_hooks.h"
#include "app/window/main_window_state.h"

class QAction;
class QLabel;
class QListWidget;
class QSplitter;
class QStackedWidget;

namespace tavro {

class LinkIntake;
class SheetSlot;
class UserDefaultsStore;
class WorkspaceTitle;

namespace MainWindowMetrics {
inline constexpr int kSidebarMinimumWidth = 132;
inline constexpr int kSidebarIdealWidth = 154;
inline constexpr int kSidebarMaximumWidth = 200;
inline constexpr int kDetailMinimumWidth = 480;
inline constexpr int kLibrarySpacing = 8;
inline constexpr int kLibraryPadding = 12;
inline constexpr int kSettingsTitlePadding = 16;
inline constexpr int kFooterSpacing = 4;
inline constexpr double kTitlePointSize = 22.0;
}  // namespace MainWindowMetrics

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    // `model` and `defaults` (the settings store, where the library's layout
    // and thumbnail size are kept) outlive the window.
    MainWindow(AppModel& model, UserDefaultsStore& defaults, QWidget* parent = nullptr);
    ~MainWindow() override;

    void setSheets(MainWindowSheets sheets);
    void setCommands(MainWindowCommands commands);

    AppModel& model() const { return model_; }
    const MainWindowState& viewState() const { return state_; }
    // Changes the view state through `edit`, applies the rules that follow
    // from it (a changed library search, kind or category clears the
    // library marks) and announces it.
    void updateViewState(const std::function<void(MainWindowState&)>& edit);

    // --- Requests that present a sheet or the alert

    void requestReview(DownloadReviewDraft draft);
    void requestWorkspaceReview(WorkspaceReview request);
    void requestOrganization(std::shared_ptr<const DownloadOrganizationDraft> draft);
    void showSubscriptions();
    void requestConfirmation(WorkspaceConfirmation confirmation);
    // What closing each one does (the sheet's own close does the same).
    void dismissReview();
    void dismissWorkspaceReview();
    void dismissOrganization();
    void dismissSubscriptions();
    void dismissConfirmation();

    // The review sheet's submission of `draft`: the model enqueues the
    // draft's link; when it accepts, the link field is emptied if it still
    // holds the text the review came from, the review is closed if it is
    // still this draft, and the tab turns to Saved (download later) or
    // Downloads. A refusal changes nothing. `done` gets the model's answer.
    void submitReview(const DownloadReviewDraft& draft, const PastedLinkChoices& choices,
                      std::function<void(bool)> done = {});
    // What the alert's destructive button does for the request.
    void confirm(const WorkspaceConfirmation& confirmation);

    // Runs `body` as the window's one batch on marked items; dropped while
    // one runs. `body` calls its argument when it has ended.
    void runMarkedBatch(std::function<void(std::function<void()> finished)> body);

    // --- Derived lists

    std::vector<JobSummary> admittedJobs() const;
    std::vector<JobSummary> savedJobs() const;
    std::vector<JobSummary> libraryJobs() const;
    std::vector<LibraryOutlineRow> libraryOutline(const std::vector<JobSummary>& jobs) const;

    // The review a list's review button asks for: a transfer list's marked
    // rows, preselected, or with none marked every row it lists, none
    // preselected (each with the revision the window saw); the library's
    // marked items, all preselected, or with none marked its shown items.
    WorkspaceReview transfersReview(const std::vector<JobSummary>& listed, bool saved) const;
    WorkspaceReview libraryReview(const std::vector<JobSummary>& shown) const;

    // --- Marks: only a job with a desktop revision can be marked.

    bool setTransferMarked(const JobSummary& job, bool marked);
    bool isTransferMarked(const JobSummary& job) const;
    bool setLibraryMarked(const JobSummary& job, bool marked);
    bool isLibraryMarked(const JobSummary& job) const;

    // --- The library's persisted choices ("libraryLayout",
    // "libraryThumbnailSize"); a missing or unknown stored value reads as
    // the default (list, medium).

    LibraryLayout libraryLayout() const;
    void setLibraryLayout(LibraryLayout layout);
    LibraryThumbnailSize libraryThumbnailSize() const;
    void setLibraryThumbnailSize(LibraryThumbnailSize size);

    // --- Containers the tabs' own views fill

    QWidget* tabPage(MainTab tab) const;
    // The place of the link intake in a transfer workspace's header.
    QWidget* linkIntakeSlot(bool saved) const;
    QWidget* transferContent(bool saved) const;
    QWidget* libraryContent() const;
    QWidget* browserContent() const;
    QWidget* settingsFormSlot() const;
    QWidget* footerContent() const;
    // Below the status line: the footer's row of counts and folder.
    QWidget* footerRowContent() const;
    // The one link intake; it sits in the header of whichever transfer
    // workspace is shown, so its text follows the user between them.
    LinkIntake* linkIntake() const { return linkIntake_; }

    JobThumbCache& thumbnails() { return *thumbnails_; }

    // --- Sidebar, status line, window

    bool isSidebarVisible() const { return state_.sidebarVisible; }
    void setSidebarVisible(bool visible);
    QListWidget* sidebar() const { return sidebar_; }
    // "workspace-" and the tab's stored form; the sidebar row's identifier.
    static QString sidebarRowIdentifier(MainTab tab);
    // Shown in the status line while the model's status is empty (what the
    // start found).
    void setFallbackStatus(const QString& text);
    QString statusText() const;
    // Shows the window in front and active; an open sheet comes in front of
    // it and takes the focus.
    void bringToFront();

signals:
    void viewStateChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildLayout();
    QWidget* buildTransferPage(bool saved);
    QWidget* buildLibraryPage();
    QWidget* buildSettingsPage();
    QWidget* buildFooter();
    void onModelChanged();
    void onSidebarSelection();
    void showTab(MainTab tab);
    void presentRequests();
    void applyTint();
    void buildLinkIntake();
    void updateWorkspaceTitles();
    void orderIntakeAfter(QWidget* drop);
    void updateStatusLine();
    void announce() { emit viewStateChanged(); }
    QDialog* makeConfirmationAlert(QWidget* parent, const WorkspaceConfirmation& confirmation);
    void cancelMarkedTransfers(std::vector<JobSummary> jobs, bool saved);
    void removeMarkedLibrary(std::vector<JobSummary> jobs);

    AppModel& model_;
    UserDefaultsStore& defaults_;
    MainWindowState state_;
    MainWindowSheets sheets_;
    MainWindowCommands commands_;
    std::unique_ptr<JobThumbCache> thumbnails_;

    // What the reactions compare with.
    MainTab seenTab_;
    DownloadWorkspace seenWorkspace_;
    std::optional<std::string> seenGeneration_;

    QSplitter* split_ = nullptr;
    QWidget* sidebarColumn_ = nullptr;
    QListWidget* sidebar_ = nullptr;
    QStackedWidget* tabs_ = nullptr;
    QAction* sidebarToggle_ = nullptr;
    QLabel* status_ = nullptr;
    QString fallbackStatus_;
    LinkIntake* linkIntake_ = nullptr;
    WorkspaceTitle* downloadsTitle_ = nullptr;
    WorkspaceTitle* savedTitle_ = nullptr;
    QWidget* downloadsDrop_ = nullptr;
    QWidget* savedDrop_ = nullptr;
    bool tinting_ = false;

    SheetSlot* reviewSlot_ = nullptr;
    SheetSlot* workspaceReviewSlot_ = nullptr;
    SheetSlot* organizationSlot_ = nullptr;
    SheetSlot* subscriptionsSlot_ = nullptr;
    SheetSlot* confirmationSlot_ = nullptr;
};

}  // namespace tavro
