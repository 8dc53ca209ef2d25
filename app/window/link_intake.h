#pragma once
// Where links enter the main window: the link field with its Download,
// Review…, Batch… and Subscriptions… buttons, and the drop target. A link
// given here is submitted to the queue at once (through the model), or
// opens the single-link review, or the batch sheet; the window presents
// the sheets, this widget only asks for them with its signals:
//  - Download (and Return in the field) sends a direct file link to the
//    review with a file-size check and submits anything else; a link the
//    queue refuses as downloaded before opens the review instead;
//  - Review… opens the review for one valid link;
//  - Batch… opens the batch sheet empty;
//  - a drop is read whole (at most 100 items and 819,300 bytes, within 8
//    seconds) and opens the review for one link or the batch sheet for
//    several; a drop with anything unusable in it is refused whole.
// Refusals are written to the model's status line in the sentences users
// know.
//
// Everything runs on the GUI thread. Answers that come back later (a
// submission, a drop's items, the drop's time limit) compare what they
// started with (the submitted text, the drop's id, the shown tab) with the
// state now, and a stale one changes nothing.

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/app_model_state.h"
#include "app/window/download_review_draft.h"
#include "app/window/dropped_link_read.h"
#include "app/window/dropped_link_review.h"
#include "app/window/workspace_review.h"
#include "core/runtime/scheduler.h"

class QLineEdit;
class QMimeData;
class QPushButton;

namespace tavro {

class AppModel;
class LinkDropTarget;

namespace LinkIntakeTexts {
inline constexpr std::string_view tooManyDroppedPrefix = "Drop at most ";
inline constexpr std::string_view tooManyDroppedSuffix = " links at once.";
inline constexpr std::string_view droppedRefused =
    "Drop up to 100 HTTP or HTTPS links without embedded credentials or fragments. Use Batch to review pasted links.";
inline constexpr std::string_view droppedUnread =
    "The dropped links could not be read. Paste a link or open Batch to try again.";
}  // namespace LinkIntakeTexts

struct LinkIntakeOptions {
    // Whether the window now presents a single-link review, a workspace
    // review, its confirmation alert or the organisation sheet; no drop is
    // taken then. Null: none of them.
    std::function<bool()> windowPresentsSheet;
    // Times the wait for a drop's items; null: a timer thread of the
    // intake's own.
    std::shared_ptr<Scheduler> scheduler;
};

class LinkIntake final : public QWidget {
    Q_OBJECT

public:
    // `model` outlives the widget.
    explicit LinkIntake(AppModel& model, LinkIntakeOptions options = {}, QWidget* parent = nullptr);
    ~LinkIntake() override;

    // The drop target, for the window's title row; drops on it come here.
    LinkDropTarget* makeDropTarget(QWidget* parent = nullptr);

    // The Download button and Return in the field.
    void submitPaste();
    // The Review… button.
    void review();
    // The Batch… button.
    void openBatch();

    // Takes a drop's items in drop order; answers whether the drop is taken
    // (false: the drop is refused, with a status sentence only for too many
    // items).
    bool receiveDroppedLinks(std::vector<std::shared_ptr<DroppedLinkProvider>> providers);
    // The same for a drop that arrived through Qt.
    bool receiveDroppedMimeData(const QMimeData& data);
    // Whether a drop may open a review now: no submission running, no sheet
    // of the window's or the model's (properties, player, schedule, trim)
    // open.
    bool canReviewDrop() const;
    // Opens the review a drop of these links opens (single-link review or
    // batch sheet) when a drop could open one now and none is being read;
    // false otherwise, and nothing changes.
    bool presentReview(const DroppedLinkReview& review);
    // The id of the drop whose items are still being read.
    const std::optional<std::string>& pendingDrop() const { return pendingDrop_; }

    // Puts the caret in the link field.
    void focusLinkField();
    // After the review sheet submitted a link that came from the field: the
    // field is emptied only while it still holds exactly that text.
    void clearLinkFieldIfItHolds(const std::string& draft);

    QLineEdit* linkField() const { return field_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* reviewButton() const { return review_; }
    QPushButton* batchButton() const { return batch_; }
    QPushButton* subscriptionsButton() const { return subscriptions_; }

signals:
    // The window presents the single-link review for this draft.
    void reviewRequested(const tavro::DownloadReviewDraft& draft);
    // The window presents the batch sheet (content Batch).
    void workspaceReviewRequested(const tavro::WorkspaceReview& review);
    // The window presents the subscriptions sheet.
    void subscriptionsRequested();

private:
    using ProviderList = std::vector<std::shared_ptr<DroppedLinkProvider>>;

    bool receiveDrop(std::size_t count, const std::function<ProviderList()>& providers);
    void dropRead(const std::string& drop, MainTab tab, std::optional<std::vector<std::string>> texts);
    void dropTimedOut(const std::string& drop, MainTab tab);
    void submissionEnded(const std::string& submitted, bool taken);
    void modelChanged();

    AppModel& model_;
    std::function<bool()> windowPresentsSheet_;
    std::shared_ptr<Scheduler> scheduler_;

    QLineEdit* field_;
    QPushButton* download_;
    QPushButton* review_;
    QPushButton* batch_;
    QPushButton* subscriptions_;

    std::optional<std::string> pendingDrop_;
    MainTab shownTab_;
    // Time limits not yet run, cancelled when the widget goes.
    std::set<Scheduler::TaskId> timeouts_;
};

}  // namespace tavro
