/*
 * Shows a review of saved downloads, limited to a fixed scope of job ids and revisions, and
 * starts, cancels, copies or reorders the selected ones. build() makes the batch once from the
 * model's active jobs; after that the user's choices and the model's changes update the batch, and
 * render() redraws the sheet from it. Start and Cancel use the base class's run, one request per
 * row through sendNextRow(). Copy and move handle the selection as one group and record a single
 * outcome for it. Once the batch reports an attempt, the action, the search and the sort are
 * locked.
 */
#include "app/sheets/saved_downloads_sheet.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <functional>

#include "app/model/app_model.h"
#include "app/sheets/display_text.h"
#include "app/sheets/local_time_zone.h"
#include "app/style/qt_text.h"
#include "app/style/tavro_visual_style.h"
#include "core/queue/scheduled_start_time.h"

namespace tavro {

namespace {

using Action = SavedDownloadBatch::Action;
using Sort = SavedDownloadBatch::Sort;
using Case = SavedDownloadBatch::Row::State::Case;

// The wording of one action: its picker entry, the title of the action button and the help line
// under the rows.
struct ActionTexts {
    Action action;
    const char* picker;
    const char* title;
    const char* help;
};

// The position in this table is also the picker index: savedFrame() adds the entries in this
// order, the picker's handler reads the action back by index, and renderReview() searches for it.
// Index 2, for example, is copyLinks in all three places.
constexpr std::array<ActionTexts, 5> kActions{{
    {Action::start, "Start selected", "Start selected",
     "Concurrency applies; order does not guarantee start time. Unselected items keep their current instructions."},
    {Action::cancel, "Cancel selected", "Cancel selected\u2026",
     "Cancel applies only to selected items still saved. Canceled items remain in Library. Active transfers and "
     "downloaded files are kept."},
    {Action::copyLinks, "Copy links", "Copy selected links",
     "Copy available webpage/source links, removing exact duplicates. Source secrets are never recovered. Start "
     "instructions are kept."},
    {Action::moveFirst, "Move to front", "Move selected to front",
     "Move selected saved items together. Both groups keep their saved relative order."},
    {Action::moveLast, "Move to end", "Move selected to end",
     "Move selected saved items together. Both groups keep their saved relative order."},
}};

const ActionTexts& textsOf(Action action) {
    for (const auto& texts : kActions)
        if (texts.action == action) return texts;
    // Keeps the returned reference valid for an action that is not in the table.
    return kActions.front();
}

// Leaves the filters empty and countsInHeader false, so the frame makes no filter picker and puts
// the counts under the search row.
ReviewRunFrame savedFrame() {
    ReviewRunFrame frame;
    frame.prefix = QStringLiteral("saved");
    frame.title = QStringLiteral("Saved downloads");
    frame.size = QSize(560, 460);
    frame.actionPickerName = QStringLiteral("Selected action");
    for (const auto& texts : kActions) frame.actions.append(QString::fromUtf8(texts.picker));
    frame.searchPrompt = QStringLiteral("Search saved titles or links");
    // The order must match the numeric values of Sort, since the picker index is cast to Sort and
    // back without a table.
    frame.sorts = {QStringLiteral("Saved order"), QStringLiteral("Title A\u2013Z"), QStringLiteral("Title Z\u2013A")};
    frame.sortWidth = 170;
    frame.note = QStringLiteral("Search, sort and action changes clear selection. Sorting is review-only; Start and "
                                "moves preserve saved relative order. New saved items need a new review.");
    return frame;
}

}  // namespace

SavedDownloadsSheet::SavedDownloadsSheet(QWidget* parent, AppModel& model, std::map<std::string, std::string> scope,
                                         bool preselect)
    : ReviewRunSheetOf(parent, QStringLiteral("savedDownloads"), savedFrame(),
                       {SavedDownloadsTexts::running, SavedDownloadsTexts::refused, SavedDownloadsTexts::stopped,
                        SavedDownloadsTexts::finished}),
      model_(model),
      scope_(std::move(scope)),
      preselect_(preselect) {
    // The reorder is one operation without a Stop; this line stands in for
    // Stop while it is out.
    savingOrder_ = new QLabel(QStringLiteral("Saving order\u2026"), this);
    savingOrder_->setObjectName(QStringLiteral("saved-saving-order"));
    savingOrder_->setFont(TavroVisualStyle::caption());
    // The footer holds Close, a stretch, Stop and the action button, so the action's index is 3
    // and the label lands between Stop and the action.
    footer_->insertWidget(footer_->indexOf(action_), savingOrder_);

    // activated and textEdited report only the user's input. The setCurrentIndex() and setText()
    // calls in renderReview() therefore do not come back here as new choices.
    connect(actionPicker_, &QComboBox::activated, this,
            [this](int index) { chooseAction(kActions[static_cast<std::size_t>(index)].action); });
    connect(search_, &QLineEdit::textEdited, this, &SavedDownloadsSheet::setQuery);
    connect(sortPicker_, &QComboBox::activated, this, [this](int index) { setSort(static_cast<Sort>(index)); });
    connect(&model_, &AppModel::changed, this, &SavedDownloadsSheet::modelChanged);

    // render() follows even when build() made no review, because it then shows the message that
    // says why.
    build();
    render();
}

// --- Building and keeping the review

void SavedDownloadsSheet::build() {
    // A review or a failure message is kept once set, so a further call changes nothing.
    if (preview_ || !message_.isEmpty()) return;
    const auto& jobs = model_.state().activeJobs;
    // Copies of what the review was built from; modelChanged() compares against them to tell which
    // part of the model moved.
    seenJobs_ = jobs;
    seenWorkspace_ = model_.state().workspace;
    std::optional<SavedDownloadBatch> review;
    try {
        // The constructor validates the jobs and throws when they cannot be reviewed. Building
        // into a local leaves preview_ empty on failure, so the sheet shows only the message.
        review.emplace(jobs, Action::start);
    } catch (const SavedDownloadBatch::ValidationError error) {
        if (error == ReviewedRowsError::tooManyJobs)
            message_ = QStringLiteral("Manage selected saved downloads when ") +
                       QString::number(SavedDownloadBatch::maximumJobs) +
                       QStringLiteral(" or fewer are saved. Individual Start and Cancel are still available.");
        else
            message_ = QString::fromUtf8(SavedDownloadsTexts::unavailable);
        return;
    }
    // Rows without a revision are left out, so a scope entry for such a row counts as not found.
    std::map<std::string, std::string> current;
    for (const auto& row : review->rows())
        if (row.job.desktopRevision) current[row.id()] = *row.job.desktopRevision;
    // Every scoped job must still have the revision it was opened with. If the scope is a at r1
    // and b at r2, and b is now at r3, the whole review is refused, not just b. The empty scope is
    // tested separately because all_of is true for an empty range.
    const bool scopeHolds = !scope_.empty() && std::all_of(scope_.begin(), scope_.end(), [&](const auto& entry) {
        const auto found = current.find(entry.first);
        return found != current.end() && found->second == entry.second;
    });
    if (!scopeHolds) {
        message_ = QString::fromUtf8(SavedDownloadsTexts::scopeChanged);
        return;
    }
    preview_ = std::move(review);
    // Runs after preview_ is set because isSelectable() reads the action from it. Rows that may
    // not start now are left unselected.
    if (preselect_) {
        std::vector<std::string> ids;
        for (const auto& row : preview_->rows())
            if (scope_.contains(row.id()) && isSelectable(row)) ids.push_back(row.id());
        preview_->setAllSelected(true, ids);
    }
}

// Redraws on each change signal but touches the batch only where the jobs or the workspace differ
// from the last copies seen. Without a review it just redraws.
void SavedDownloadsSheet::modelChanged() {
    if (preview_) {
        const auto& jobs = model_.state().activeJobs;
        if (jobs != seenJobs_) {
            seenJobs_ = jobs;
            preview_->reconcile(jobs);
        }
        const auto& workspace = model_.state().workspace;
        if (!(workspace == seenWorkspace_)) {
            seenWorkspace_ = workspace;
            // A workspace change can block rows that were selected for starting, so those are
            // deselected. Other actions do not depend on the block, and a run in progress keeps
            // its selection.
            if (preview_->action() == Action::start && !isSubmitting_) {
                std::vector<std::string> blocked;
                for (const auto& row : preview_->rows())
                    if (model_.workspaceStartBlock(row.job)) blocked.push_back(row.id());
                preview_->setAllSelected(false, blocked);
            }
        }
    }
    render();
}

// --- What the rows show

std::vector<SavedDownloadBatch::Row> SavedDownloadsSheet::shownRows() const {
    std::vector<SavedDownloadBatch::Row> shown;
    if (!preview_) return shown;
    // The batch is built from all active jobs, so rows outside the scope are dropped here, after
    // its own search and sort.
    for (auto& row : preview_->visibleRows(query_.toStdString(), sort_))
        if (scope_.contains(row.id())) shown.push_back(std::move(row));
    return shown;
}

// The row's own state is tested first; the workspace block counts only for Start. Without a review
// the action is taken to be Start.
bool SavedDownloadsSheet::isSelectable(const SavedDownloadBatch::Row& row) const {
    if (!row.canSelect()) return false;
    const Action action = preview_ ? preview_->action() : Action::start;
    return action != Action::start || !model_.workspaceStartBlock(row.job);
}

QString SavedDownloadsSheet::rowStatus(const SavedDownloadBatch::Row& row) const {
    const Action action = preview_ ? preview_->action() : Action::start;
    // The outcome of an attempt takes precedence. Only a ready row goes on to the texts below,
    // where a workspace block comes before the waiting or scheduled line.
    switch (row.state.kind) {
        case Case::rejected: return QStringLiteral("Not completed: ") + DisplayText::text(row.state.message);
        case Case::unavailable: return DisplayText::text(row.state.message);
        case Case::submitting: return QStringLiteral("Applying selected action\u2026");
        case Case::accepted:
            switch (action) {
                case Action::start: return QStringLiteral("Start accepted \u2014 check Downloads for progress.");
                case Action::cancel: return QStringLiteral("Canceled \u2014 retained in Library.");
                case Action::copyLinks: return QStringLiteral("Link copied.");
                case Action::moveFirst:
                case Action::moveLast: return QStringLiteral("Saved order updated.");
            }
            break;
        case Case::ready: break;
    }
    if (action == Action::start)
        if (const auto block = model_.workspaceStartBlock(row.job)) return DisplayText::text(*block);
    if (!row.job.scheduledStartAt) return QStringLiteral("Waiting to start.");
    return QStringLiteral("Scheduled \u00b7 ") + qs(ScheduledStartTime::label(*row.job.scheduledStartAt,
                                                                              currentTimeZoneId()));
}

QString SavedDownloadsSheet::actionButtonTitle() const {
    const Action action = preview_ ? preview_->action() : Action::start;
    // After an attempt, Start and Cancel can go on with the rows still selected, so the button
    // says so. Copy and move keep their titles.
    if (preview_ && preview_->hasAttempted() && (action == Action::start || action == Action::cancel))
        return QStringLiteral("Continue selected");
    return QString::fromUtf8(textsOf(action).title);
}

// --- Choices

void SavedDownloadsSheet::chooseAction(Action action) {
    // The action is fixed once anything was attempted, which keeps the accepted texts in
    // rowStatus() true to what was done.
    if (!preview_ || isSubmitting_ || preview_->hasAttempted()) return;
    preview_->setAction(action, model_.state().activeJobs);
    render();
}

void SavedDownloadsSheet::setQuery(const QString& query) {
    // An unchanged query returns early, so it does not cost the user the selection.
    if (!preview_ || isSubmitting_ || preview_->hasAttempted() || query == query_) return;
    query_ = query;
    // Without this a selected row could be hidden by the new search and still be acted on.
    preview_->setAllSelected(false);
    render();
}

void SavedDownloadsSheet::setSort(Sort sort) {
    if (!preview_ || isSubmitting_ || preview_->hasAttempted() || sort == sort_) return;
    sort_ = sort;
    preview_->setAllSelected(false);
    render();
}

void SavedDownloadsSheet::setRowSelected(const std::string& jobId, bool selected) {
    if (!preview_ || isSubmitting_ || !scope_.contains(jobId)) return;
    const auto& rows = preview_->rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id() == jobId; });
    // Only selecting needs a selectable row; a row that has since become blocked can still be
    // deselected.
    if (row == rows.end() || (selected && !isSelectable(*row))) return;
    preview_->setSelected(selected, jobId);
    render();
}

void SavedDownloadsSheet::selectVisible() {
    if (!preview_ || isSubmitting_) return;
    // Works from the rows on screen: if 3 of 10 scoped rows match the search, at most those 3 are
    // passed on.
    std::vector<std::string> ids;
    for (const auto& row : shownRows())
        if (isSelectable(row)) ids.push_back(row.id());
    preview_->setAllSelected(true, ids);
    render();
}

// Cancel alone asks first and returns; its run begins when the confirm button calls
// performSelected(). The other actions begin at once.
void SavedDownloadsSheet::pressAction() {
    if (!preview_ || isSubmitting_ || preview_->selectedCount() == 0) return;
    switch (preview_->action()) {
        case Action::cancel: {
            const QString title = QStringLiteral("Cancel ") + QString::number(preview_->selectedCount()) +
                                  QStringLiteral(" saved downloads?");
            // The values fill ReviewRunConfirmation by position, so their order must follow its
            // fields.
            askConfirmation({QStringLiteral("saved-cancel-confirmation"), title,
                             QStringLiteral("Only selected items still saved will be canceled and shown in Library. "
                                            "Active transfers and downloaded files are kept."),
                             QStringLiteral("Cancel selected"), QStringLiteral("saved-cancel-confirm"),
                             QStringLiteral("Keep waiting"), QStringLiteral("saved-cancel-keep")});
            return;
        }
        case Action::copyLinks: copySelected(); return;
        case Action::moveFirst:
        case Action::moveLast: moveSelected(); return;
        case Action::start: performSelected(); return;
    }
}

// --- Applying

void SavedDownloadsSheet::performSelected() {
    // Tested again because the confirmation does not block: the model may have changed the
    // selection while it was open.
    if (isSubmitting_ || !preview_ || preview_->selectedCount() < 1) return;
    const Action action = preview_->action();
    if (action != Action::start && action != Action::cancel) return;
    // Kept for the whole run; sendNextRow() reads it to choose the request for each row.
    runAction_ = action;
    startRun();
}

bool SavedDownloadsSheet::sendNextRow() {
    // The batch checks its next selected row against the live jobs. An empty result tells
    // runNext() that no row is left, and the run finishes.
    const std::optional<SavedDownloadBatch::Row> next = preview_->beginNextSelected(model_.state().activeJobs);
    if (!next) return false;
    render();
    // The answer may arrive after the sheet is destroyed; the pointer is then null and the answer
    // is dropped. The id is copied because next ends with this call.
    QPointer<SavedDownloadsSheet> self(this);
    auto answered = [self, id = next->id()](std::optional<std::string> refusal) {
        if (self) self->rowAnswered(id, refusal);
    };
    // The model is handed the live row, which beginNextSelected has just
    // found unchanged against the reviewed copy.
    const auto& jobs = model_.state().activeJobs;
    const auto live = std::find_if(jobs.begin(), jobs.end(), [&](const auto& job) { return job.jobId == next->id(); });
    const JobSummary job = live != jobs.end() ? *live : next->job;
    if (runAction_ == Action::cancel)
        model_.cancelSavedDownload(job, std::move(answered));
    else
        model_.startSavedDownload(job, std::move(answered));
    return true;
}

void SavedDownloadsSheet::copySelected() {
    if (isSubmitting_ || !preview_) return;
    const std::vector<std::string> links = preview_->beginCopy(model_.state().activeJobs);
    // Nothing could be copied, but the batch may have marked rows while looking, so the sheet is
    // still redrawn.
    if (links.empty()) {
        render();
        return;
    }
    std::string text;
    // The newline goes before each link but the first, so links a and b give two lines with none
    // trailing.
    for (const auto& link : links) text += (text.empty() ? "" : "\n") + link;
    const bool copied = model_.copyString(text, "saved links");
    // An empty optional means success; otherwise the reason is recorded for the group. The message
    // below counts links, not rows, so it can be lower than the number selected.
    preview_->completeGroup(copied ? std::nullopt : std::optional<std::string>(SavedDownloadsTexts::clipboardFailed));
    message_ = copied ? QStringLiteral("Copied ") + QString::number(links.size()) +
                            QStringLiteral(" distinct links. Start instructions are kept.")
                      : QString::fromUtf8(SavedDownloadsTexts::clipboardFailedMessage);
    render();
}

void SavedDownloadsSheet::moveSelected() {
    if (isSubmitting_ || !preview_) return;
    const Action action = preview_->action();
    if (action != Action::moveFirst && action != Action::moveLast) return;
    const std::vector<std::string> ids = preview_->beginMove(model_.state().activeJobs);
    if (ids.empty()) {
        render();
        return;
    }
    // Set by hand because a reorder does not pass through startRun(). It locks the controls and,
    // with Stop hidden for moves, brings up the saving line.
    isSubmitting_ = true;
    message_ = QString::fromUtf8(SavedDownloadsTexts::savingOrder);
    render();
    QPointer<SavedDownloadsSheet> self(this);
    model_.moveSavedDownloads(ids, action == Action::moveFirst, preview_->expectedOrder(),
                              [self](std::optional<std::string> refusal) {
                                  // A late answer is dropped when the sheet or its review is gone.
                                  // Otherwise the lock is released for success and refusal alike,
                                  // and a refusal is shown in its own words.
                                  if (!self || !self->preview_) return;
                                  self->preview_->completeGroup(refusal);
                                  self->isSubmitting_ = false;
                                  self->message_ = refusal ? DisplayText::text(*refusal)
                                                           : QString::fromUtf8(SavedDownloadsTexts::orderSaved);
                                  self->render();
                              });
}

// --- Drawing

bool SavedDownloadsSheet::runShowsStop() const {
    // Needs a review: both callers test for one before asking.
    return preview_->action() == Action::start || preview_->action() == Action::cancel;
}

void SavedDownloadsSheet::renderReview() {
    const bool attempted = preview_->hasAttempted();
    const Action action = preview_->action();
    actionPicker_->setCurrentIndex(static_cast<int>(std::find_if(kActions.begin(), kActions.end(),
                                                                 [&](const auto& t) { return t.action == action; }) -
                                                    kActions.begin()));
    actionPicker_->setEnabled(!isSubmitting_ && !attempted);
    search_->setEnabled(!isSubmitting_ && !attempted);
    sortPicker_->setEnabled(!isSubmitting_ && !attempted);
    sortPicker_->setCurrentIndex(static_cast<int>(sort_));
    // Writing the text only when it differs keeps the cursor in place while the user types.
    if (search_->text() != query_) search_->setText(query_);
    // Reads like "2 selected · 1 accepted · 5 reviewed"; the last number is the size of the scope
    // and does not shrink with a search.
    counts_->setText(QString::number(preview_->selectedCount()) + QStringLiteral(" selected \u00b7 ") +
                     QString::number(preview_->acceptedCount()) + QStringLiteral(" accepted \u00b7 ") +
                     QString::number(scope_.size()) + QStringLiteral(" reviewed"));
    // Unlike the pickers, the selection buttons stay usable after an attempt, so the user can
    // adjust what Continue will act on.
    selectionRow_->setEnabled(!isSubmitting_);
    help_->setText(QString::fromUtf8(textsOf(action).help));
    renderRows();
}

void SavedDownloadsSheet::renderFooter(bool hasReview) {
    savingOrder_->setVisible(hasReview && isSubmitting_ && !runShowsStop());
}

void SavedDownloadsSheet::renderRows() {
    // The list must outlive the loop, since saveTo refers to its rows; addRow() calls it before
    // returning.
    const auto shown = shownRows();
    clearRows(shown.size());
    const bool start = preview_->action() == Action::start;
    for (const auto& row : shown) {
        // Stays empty for actions other than Start, where the destination folder does not matter,
        // and addRow() then adds no extra line.
        std::function<void(QWidget&, QVBoxLayout&)> saveTo;
        if (start)
            saveTo = [this, &row](QWidget& line, QVBoxLayout& texts) {
                const QString folder =
                    DisplayText::text(model_.destinationFolder(row.job.destination, row.job.categoryId));
                auto* label = new QLabel(QStringLiteral("Save to: ") + folder, &line);
                label->setObjectName(QStringLiteral("saved-row-folder:") + QString::fromStdString(row.id()));
                label->setTextFormat(Qt::PlainText);
                label->setFont(TavroVisualStyle::metadata());
                label->setToolTip(folder);
                TavroVisualStyle::tintSecondary(*label);
                texts.addWidget(label);
            };
        addRow(row.id(), row.title(), row.selected, isSelectable(row), rowStatus(row), saveTo);
    }
}

}  // namespace tavro
