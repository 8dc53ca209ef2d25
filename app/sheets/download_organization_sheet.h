#pragma once
// The one sheet through which the user organises the download workspace:
// the named queues (create, rename, start, stop, remove), the categories
// with their exact host rule and folder (create, edit, remove), the queue or
// category of reviewed jobs, and one saved download's destination.
//
// Whatever the purpose, one save sends at most one workspace edit, quoting
// the workspace revision the draft captured: an edit made on an old picture
// is refused by the queue, and as soon as the model shows another revision
// the sheet freezes (only Close stays) and says why. Start, stop and
// removal are confirmed first and then take the same path. A refusal keeps
// the sheet open with the queue's sentence; an applied edit closes it.
//
// Folders are checked against the destination rules here before anything is
// sent, and their storage status (offline, not writable, …) comes from the
// model's folder cache so a dead mount never holds up the window.

#include <QMessageBox>
#include <QPointer>

#include <optional>
#include <string>
#include <vector>

#include "app/sheets/sheet_dialog.h"
#include "app/window/download_organization_draft.h"
#include "core/model/download_destination.h"
#include "core/model/download_workspace_edit.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tavro {

class AppModel;
class DestinationStorageBadge;
class DownloadDestinationFields;

namespace OrganizationMessages {
inline constexpr std::string_view unavailable = "Restore the download workspace before changing these settings.";
inline constexpr std::string_view stale = "The workspace changed. Close this sheet and review the current selection.";
inline constexpr std::string_view jobsChanged = "Some jobs changed. Open a new review.";
inline constexpr std::string_view updated = "Download workspace updated.";
inline constexpr std::string_view mixedAssignment =
    "These items have different assignments. Choose where all reviewed items should go.";
}  // namespace OrganizationMessages

class DownloadOrganizationSheet final : public SheetDialog {
    Q_OBJECT

public:
    using Purpose = DownloadOrganizationDraft::Purpose;

    // The assignment picker's value: the jobs differ and nothing was chosen
    // yet, the Default queue (or no category), or one named entry.
    struct AssignmentChoice {
        enum class Kind { mixed, none, named };
        Kind kind = Kind::mixed;
        std::string id;
        bool operator==(const AssignmentChoice&) const = default;
    };

    // A start, stop or removal waiting for the user's yes.
    struct Confirmation {
        std::string id;
        QString title;
        QString explanation;
        QString button;
        DownloadWorkspaceEdit edit;
        bool destructive = false;
    };

    DownloadOrganizationSheet(AppModel& model, DownloadOrganizationDraft draft, QWidget* parent = nullptr);

    const DownloadOrganizationDraft& draft() const { return draft_; }
    const std::optional<std::string>& selectedId() const { return selectedId_; }
    bool assignmentChosen() const { return assignmentChosen_; }
    const std::string& name() const { return name_; }
    const std::string& folder() const { return folder_; }
    const std::string& host() const { return host_; }
    const DownloadDestination& destination() const { return destination_; }
    const QString& error() const { return error_; }
    bool isSaving() const { return saving_; }
    const std::optional<Confirmation>& confirmation() const { return confirmation_; }

    // The selected queue or category of the draft's workspace.
    std::optional<NamedDownloadQueue> queue() const;
    std::optional<DownloadCategory> category() const;
    // The feedback line's text; absent hides it.
    std::optional<QString> feedback() const;
    QString saveTitle() const;
    bool canSave() const;
    bool hasSharedAssignment() const;
    AssignmentChoice assignmentSelection() const;
    // The content is frozen: another workspace revision, or none at all.
    bool isStale() const;

    // What the controls do.
    void selectEntry(std::optional<std::string> id);
    void setName(std::string name);
    void setHost(std::string host);
    void chooseFolder();
    void clearFolder();
    void setAssignmentSelection(const AssignmentChoice& choice);
    void setDestination(DownloadDestination destination);
    void requestQueueStartOrStop();
    void requestQueueRemoval();
    void requestCategoryRemoval();
    // The confirmation's own button; the other one only dismisses.
    void confirm();
    void dismissConfirmation();
    void save();
    void apply(const DownloadWorkspaceEdit& edit);

    QPushButton& saveButton() const { return *save_; }
    QPushButton& closeButton() const { return *close_; }
    QLabel& feedbackLabel() const { return *feedback_; }
    QWidget& content() const { return *content_; }
    // Null for the purposes that do not have them.
    QComboBox* entryPicker() const { return entryPicker_; }
    QLineEdit* nameField() const { return nameField_; }
    QLineEdit* hostField() const { return hostField_; }
    QLabel* folderLabel() const { return folderLabel_; }
    DestinationStorageBadge* folderBadge() const { return folderBadge_; }
    QPushButton* chooseFolderButton() const { return chooseFolder_; }
    QPushButton* clearFolderButton() const { return clearFolder_; }
    QLabel* folderWarning() const { return folderWarning_; }
    QPushButton* startStopButton() const { return startStop_; }
    QPushButton* removeButton() const { return remove_; }
    QComboBox* assignmentPicker() const { return assignmentPicker_; }
    QLabel* assignmentCount() const { return assignmentCount_; }
    QLabel* mixedNote() const { return mixedNote_; }
    DownloadDestinationFields* destinationFields() const { return destinationFields_; }
    QMessageBox* confirmationDialog() const { return confirmationDialog_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    // The texts, names and controls that tell the queue editor from the
    // category editor; the rest of the two editors is built once.
    struct EntryEditorParts;
    QWidget* buildEntryEditor(QWidget* parent, const EntryEditorParts& parts);
    void buildCategoryRouting(QWidget* pane, QVBoxLayout& column);
    QWidget* buildAssignment(QWidget* parent);
    QWidget* buildDestination(QWidget* parent);
    void takeStartingValues();
    // The cached storage problem of a folder, empty when it is ready or not
    // known yet (a lookup is then started).
    QString folderProblem(const std::string& folder) const;
    // The destination rules, then the storage status; empty when it passes.
    QString folderRefusal(const std::string& folder) const;
    void folderErrorFollows();
    std::optional<std::vector<DesktopJobTarget>> targets() const;
    void ask(Confirmation confirmation);
    void setError(QString error);
    void render();
    void renderAssignment();

    AppModel& model_;
    const DownloadOrganizationDraft draft_;

    std::optional<std::string> selectedId_;
    bool assignmentChosen_ = false;
    std::string name_;
    std::string folder_;
    std::string host_;
    DownloadDestination destination_;
    std::optional<Confirmation> confirmation_;
    QString error_;
    bool saving_ = false;
    bool startingValuesTaken_ = false;
    // The feedback line shows the folder's storage problem once its
    // status arrives (chosen or newly selected folder).
    bool errorFollowsFolder_ = false;

    QWidget* content_;
    QLabel* feedback_;
    QPushButton* close_;
    QPushButton* save_;
    QComboBox* entryPicker_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* hostField_ = nullptr;
    QLabel* folderLabel_ = nullptr;
    DestinationStorageBadge* folderBadge_ = nullptr;
    QPushButton* chooseFolder_ = nullptr;
    QPushButton* clearFolder_ = nullptr;
    QLabel* folderWarning_ = nullptr;
    QWidget* entryButtons_ = nullptr;
    QPushButton* startStop_ = nullptr;
    QPushButton* remove_ = nullptr;
    QComboBox* assignmentPicker_ = nullptr;
    QLabel* assignmentCount_ = nullptr;
    QLabel* mixedNote_ = nullptr;
    DownloadDestinationFields* destinationFields_ = nullptr;
    QPointer<QMessageBox> confirmationDialog_;
};

}  // namespace tavro
