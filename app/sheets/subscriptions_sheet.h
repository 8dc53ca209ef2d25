#pragma once
// The sheet where the user follows channels and playlists: the list of
// subscriptions with their live state on the left, the editor of one on the
// right, the global storage cap and "Check due" above, one status line and
// Close and save below.
//
// The sheet persists nothing: every change goes through the model, whose
// answer (a sentence or none) is shown in the sheet's own error line, and
// whose subscription status shows while there is none. The list follows the
// model live; the editor fields are a copy taken when a subscription is
// selected. A save of a stored subscription sends only the fields the user
// changed from that copy, so what a check changed meanwhile is kept; an
// untouched cap field keeps the exact stored bytes.

#include <QMessageBox>
#include <QPointer>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/sheets/sheet_dialog.h"
#include "app/sheets/subscription_draft.h"
#include "core/model/download_workspace.h"
#include "core/model/media_subscription.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace tavro {

class AppModel;
class DownloadDestinationFields;
class SubscriptionRow;

namespace SubscriptionsSheetMessages {
inline constexpr std::string_view globalCapText = "Enter a positive number of gigabytes for the global cap, or leave blank.";
inline constexpr std::string_view removalMessage =
    "Downloaded files and Library history are kept. Tavro stops checking this feed.";
}  // namespace SubscriptionsSheetMessages

class SubscriptionsSheet final : public SheetDialog {
    Q_OBJECT

public:
    explicit SubscriptionsSheet(AppModel& model, QWidget* parent = nullptr);

    // --- The editor's state

    bool isCreating() const { return isCreating_; }
    const std::optional<std::string>& selectedID() const { return selectedID_; }
    // The stored subscription in the editor, from the model's live list.
    std::optional<MediaSubscription> selectedSubscription() const;
    const SubscriptionDraft& draft() const { return draft_; }
    bool isSaving() const { return isSaving_; }
    const std::string& error() const { return error_; }
    const std::optional<MediaSubscription>& confirmingDelete() const { return confirmingDelete_; }

    // --- Operations

    // Loads the subscription into the editor, dropping unsaved edits.
    void select(const MediaSubscription& subscription);
    // The editor with a new subscription's defaults.
    void startNewSubscription();
    void saveGlobalCap();
    // Checks the cap text, builds the subscription and hands it to the
    // model; returns once the save has started (or was refused here).
    void saveCurrent();
    // "Remove…": asks before the subscription is removed.
    void confirmRemoval(const MediaSubscription& subscription);

    // --- Controls (for the tests and the accessibility tree)

    QLineEdit& globalCapField() const { return *globalCap_; }
    QPushButton& setCapButton() const { return *setCap_; }
    QPushButton& checkDueButton() const { return *checkDue_; }
    QPushButton& addButton() const { return *add_; }
    QLabel& feedCount() const { return *feedCount_; }
    QWidget& emptyState() const { return *emptyState_; }
    std::vector<SubscriptionRow*> rows() const;
    SubscriptionRow* row(const std::string& id) const;
    QLabel& editorHeading() const { return *heading_; }
    QPushButton& checkNowButton() const { return *checkNow_; }
    QPushButton& removeButton() const { return *remove_; }
    QLineEdit& titleField() const { return *title_; }
    QLineEdit& feedField() const { return *feed_; }
    QCheckBox& enabledToggle() const { return *enabled_; }
    QComboBox& intervalPicker() const { return *interval_; }
    QSpinBox& itemsStepper() const { return *items_; }
    QComboBox& qualityPicker() const { return *quality_; }
    QComboBox& outputPicker() const { return *output_; }
    QLineEdit& subtitleField() const { return *subtitle_; }
    QComboBox& subtitleFormatPicker() const { return *subtitleFormat_; }
    QComboBox& categoryPicker() const { return *category_; }
    QLineEdit& capField() const { return *cap_; }
    DownloadDestinationFields& destinationFields() const { return *destination_; }
    QPushButton& closeButton() const { return *close_; }
    QPushButton& saveButton() const { return *save_; }
    // The status line: the sheet's error, else the model's subscription
    // status; hidden when both are empty.
    QLabel& statusLine() const { return *status_; }
    QMessageBox* removalAlert() const { return alert_; }

private:
    QWidget* buildHeader();
    QWidget* buildListPane();
    QWidget* buildEditorPane();
    QWidget* buildFooter();
    void onModelChanged();
    void rebuildRows();
    void refreshCategories();
    void showDraft();
    void updateControls();
    void updateStatusLine();
    void setError(std::string text);
    void removeConfirmed(const MediaSubscription& subscription);
    void afterSave(const MediaSubscription& built, std::optional<std::string> failure);

    AppModel& model_;
    std::optional<std::string> selectedID_;
    bool isCreating_ = false;
    SubscriptionDraft draft_;
    // The subscription select() loaded and the draft it gave, the baseline
    // of what the user changed.
    std::optional<MediaSubscription> opened_;
    SubscriptionDraft openedDraft_;
    std::optional<ShownCap> shownCap_;
    std::optional<ShownCap> shownGlobalCap_;
    std::string error_;
    bool isSaving_ = false;
    std::optional<MediaSubscription> confirmingDelete_;
    // What the list and the category picker were built from.
    std::vector<MediaSubscription> shownSubscriptions_;
    std::set<std::string> shownChecking_;
    std::vector<DownloadCategory> shownCategories_;

    QLineEdit* globalCap_ = nullptr;
    QPushButton* setCap_ = nullptr;
    QPushButton* checkDue_ = nullptr;
    QPushButton* add_ = nullptr;
    QLabel* feedCount_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* listScroll_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* heading_ = nullptr;
    QPushButton* checkNow_ = nullptr;
    QPushButton* remove_ = nullptr;
    QLineEdit* title_ = nullptr;
    QLineEdit* feed_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QComboBox* interval_ = nullptr;
    QSpinBox* items_ = nullptr;
    QComboBox* quality_ = nullptr;
    QComboBox* output_ = nullptr;
    QLineEdit* subtitle_ = nullptr;
    QComboBox* subtitleFormat_ = nullptr;
    QComboBox* category_ = nullptr;
    QLineEdit* cap_ = nullptr;
    DownloadDestinationFields* destination_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* save_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* status_ = nullptr;
    QPointer<QMessageBox> alert_;
};

}  // namespace tavro
