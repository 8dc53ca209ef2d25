/*
 * Lets the user pick an action, narrow and select library rows, and apply the action to them. User
 * choices and model changes go into one batch, preview_, and render() then redraws the widgets
 * from it, so the batch is the state that counts. Copying links finishes within copySelected().
 * The other two actions pass through startRun() and sendNextRow(), which gives one row to a worker
 * thread; the answer returns to the GUI thread, refreshes the model and ends in rowAnswered().
 * While isSubmitting_ is set, the choice methods do nothing.
 */
#include "app/sheets/library_actions_sheet.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>

#include "app/model/app_model.h"
#include "app/sheets/display_text.h"
#include "app/style/tavro_visual_style.h"
#include "core/queue/job_queue.h"

namespace tavro {

namespace {

using Action = LibraryBatch::Action;
using Filter = LibraryBatch::Filter;
using Sort = LibraryBatch::Sort;
using Case = LibraryBatch::Row::State::Case;

QString description(Action action) {
    switch (action) {
        case Action::copyLinks:
            return QStringLiteral("Copies available webpage or source links once per distinct URL. Does not recover "
                                  "session credentials.");
        case Action::saveRetries:
            return QStringLiteral("Saves new Waiting copies of items needing attention. Keeps history and all files. "
                                  "Nothing is downloaded until you start them from Saved; their sources may need "
                                  "refreshing first.");
        case Action::removeHistory:
            return QStringLiteral("Removes selected history after confirmation; keeps all files and active downloads. "
                                  "Recheck files can rediscover retained outputs.");
    }
    // Reached only by a value outside the enum; with no default case, compilers can warn when an
    // action is added but not handled.
    return {};
}

// A job without a revision gets no entry, and unchangedJobs() then has nothing to hold against it.
// If an id occurs twice, the later job's revision wins.
std::map<std::string, std::string> revisionsOf(const std::vector<JobSummary>& jobs) {
    std::map<std::string, std::string> revisions;
    for (const auto& job : jobs)
        if (job.desktopRevision) revisions[job.jobId] = *job.desktopRevision;
    return revisions;
}

// The order of the actions, sorts and filters matters: the constructor casts a picker's index
// straight to the enum and renderReview() casts back. Each list must therefore follow its enum in
// LibraryBatch, or the user would get another choice than the one shown.
ReviewRunFrame libraryFrame() {
    ReviewRunFrame frame;
    frame.prefix = QStringLiteral("library");
    frame.title = QStringLiteral("Library actions");
    frame.size = QSize(560, 430);
    frame.actionPickerName = QStringLiteral("Selected Library action");
    frame.actions = {QStringLiteral("Copy links"), QStringLiteral("Save retries"), QStringLiteral("Remove history")};
    frame.searchPrompt = QStringLiteral("Search title, link or path");
    frame.sorts = {QStringLiteral("Review order"), QStringLiteral("Title A\u2013Z"), QStringLiteral("Title Z\u2013A")};
    frame.sortWidth = 190;
    frame.filterName = QStringLiteral("Library status");
    frame.filters = {QStringLiteral("All items"), QStringLiteral("Saved"), QStringLiteral("Needs attention")};
    frame.filterWidth = 155;
    frame.note = QStringLiteral("View or action changes clear selection and lock after the first attempt. Actions "
                                "keep the original review order. No files are checked here.");
    frame.countsInHeader = true;
    return frame;
}

}  // namespace

LibraryActionsSheet::LibraryActionsSheet(QWidget* parent, AppModel& model, std::vector<JobSummary> jobs,
                                         std::set<std::string> marked)
    : ReviewRunSheetOf(parent, QStringLiteral("libraryActions"), libraryFrame(),
                       {LibraryActionsTexts::running, LibraryActionsTexts::refused, LibraryActionsTexts::stopped,
                        LibraryActionsTexts::finished}),
      model_(model),
      jobs_(std::move(jobs)),
      marked_(std::move(marked)) {
    // With a single thread, two queue requests from this sheet cannot run at the same time.
    pool_.setMaxThreadCount(1);
    // QComboBox::activated and QLineEdit::textEdited report only what the user does. The
    // setCurrentIndex() and setText() calls in renderReview() therefore do not come back here as
    // new choices.
    connect(actionPicker_, &QComboBox::activated, this,
            [this](int index) { chooseAction(static_cast<Action>(index)); });
    connect(search_, &QLineEdit::textEdited, this, &LibraryActionsSheet::setQuery);
    connect(sortPicker_, &QComboBox::activated, this, [this](int index) { setSort(static_cast<Sort>(index)); });
    connect(filterPicker_, &QComboBox::activated, this, [this](int index) { setFilter(static_cast<Filter>(index)); });
    connect(&model_, &AppModel::changed, this, &LibraryActionsSheet::modelChanged);

    // Must come before render(), since it provides either the batch or the message that explains
    // why there is none.
    build();
    render();
}

// Nothing cancels a request that is already running, so the GUI thread blocks here until it
// returns. Its answer is then dropped, because the queued step finds the guard pointer null.
LibraryActionsSheet::~LibraryActionsSheet() { pool_.waitForDone(); }

// --- Building and keeping the review

void LibraryActionsSheet::build() {
    // One result is final: once there is a batch or a failure message, another call changes
    // nothing.
    if (preview_ || !message_.isEmpty()) return;
    try {
        // If the constructor throws, preview_ stays empty, and the choice methods then return at
        // their first test.
        preview_.emplace(jobs_, Action::copyLinks);
    } catch (const LibraryBatch::ValidationError error) {
        if (error == ReviewedRowsError::tooManyJobs)
            message_ = QStringLiteral("Narrow the Library search or filter to ") +
                       QString::number(LibraryBatch::maximumJobs) +
                       QStringLiteral(" or fewer items, then open this review again. Nothing was selected or changed.");
        else
            message_ = QString::fromUtf8(LibraryActionsTexts::unavailable);
        return;
    }
    // Taken from the jobs the presenter listed, not from the model, so a row that changed between
    // listing and opening already counts as changed.
    listedRevisions_ = revisionsOf(jobs_);
    // Without marks, the selection the batch starts with is left alone.
    if (!marked_.empty()) preview_->setAllSelected(true, std::vector<std::string>(marked_.begin(), marked_.end()));
    // Remembers the list behind the reconcile below, so that modelChanged() can tell whether the
    // library rows differ from it.
    seenJobs_ = model_.state().libraryJobs;
    preview_->reconcile(unchangedJobs(listedRevisions_));
}

// A job recorded as "a" is left out once the model has it as "b" or with no revision at all, since
// an empty optional differs from any string. A job with no recorded revision is kept. To the
// batch, a changed job looks the same as one that has gone from the model.
std::vector<JobSummary> LibraryActionsSheet::unchangedJobs(const std::map<std::string, std::string>& revisions) const {
    std::vector<JobSummary> jobs;
    for (const JobSummary& job : model_.state().libraryJobs) {
        const auto recorded = revisions.find(job.jobId);
        const bool changed = recorded != revisions.end() && job.desktopRevision != recorded->second;
        if (!changed) jobs.push_back(job);
    }
    return jobs;
}

void LibraryActionsSheet::modelChanged() {
    // The model also reports changes that leave the library rows alone; those need only the
    // redraw. There is no test of isSubmitting_, so new rows are reconciled during a run as well.
    if (preview_ && model_.state().libraryJobs != seenJobs_) {
        seenJobs_ = model_.state().libraryJobs;
        preview_->reconcile(unchangedJobs(listedRevisions_));
    }
    render();
}

// --- Texts

QString LibraryActionsSheet::rowStatus(const LibraryBatch::Row& row) const {
    // Each state but accepted has its own text here. Accepted leaves the switch, because its
    // wording depends on the action that was carried out.
    switch (row.state.kind) {
        case Case::rejected: return QStringLiteral("Not completed: ") + DisplayText::text(row.state.message);
        case Case::unavailable: return DisplayText::text(row.state.message);
        case Case::ready: return QStringLiteral("Ready for the selected action.");
        case Case::submitting: return QStringLiteral("Working\u2026");
        case Case::accepted: break;
    }
    switch (preview_ ? preview_->action() : Action::copyLinks) {
        case Action::copyLinks: return QStringLiteral("Link copied.");
        case Action::saveRetries: return QStringLiteral("Saved as Waiting \u2014 original history kept.");
        case Action::removeHistory: return QStringLiteral("History removed \u2014 all files kept.");
    }
    return {};
}

QString LibraryActionsSheet::actionButtonTitle() const {
    // After the first attempt the title is the same for every action, as the button then carries
    // on with what is left.
    if (preview_ && preview_->hasAttempted()) return QStringLiteral("Continue selected");
    switch (preview_ ? preview_->action() : Action::copyLinks) {
        case Action::copyLinks: return QStringLiteral("Copy selected links");
        case Action::saveRetries: return QStringLiteral("Save selected retries");
        case Action::removeHistory: return QStringLiteral("Remove selected history\u2026");
    }
    return {};
}

// --- Choices

void LibraryActionsSheet::chooseAction(Action action) {
    // The action is fixed after the first attempt. rowStatus() words an accepted row by the
    // batch's current action, so a later change would make a copied link read as removed history.
    if (!preview_ || isSubmitting_ || preview_->hasAttempted()) return;
    preview_->setAction(action, unchangedJobs(listedRevisions_));
    render();
}

void LibraryActionsSheet::setQuery(const QString& query) {
    // Unlike chooseAction(), this tests only for a run in progress; after the first attempt it is
    // renderReview() that disables the search, sort and filter controls.
    if (!preview_ || isSubmitting_) return;
    preview_->setView(query.toStdString(), std::nullopt, std::nullopt);
    render();
}

void LibraryActionsSheet::setFilter(Filter filter) {
    if (!preview_ || isSubmitting_) return;
    preview_->setView(std::nullopt, filter, std::nullopt);
    render();
}

void LibraryActionsSheet::setSort(Sort sort) {
    if (!preview_ || isSubmitting_) return;
    preview_->setView(std::nullopt, std::nullopt, sort);
    render();
}

void LibraryActionsSheet::setRowSelected(const std::string& jobId, bool selected) {
    // Allowed after an attempt, so the user can still choose rows for the next Continue.
    if (!preview_ || isSubmitting_) return;
    preview_->setSelected(selected, jobId);
    render();
}

void LibraryActionsSheet::selectVisible() {
    if (!preview_ || isSubmitting_) return;
    // Only rows that pass the current search and filter are named, so hidden ones are not selected
    // by this call.
    std::vector<std::string> ids;
    for (const auto& row : preview_->visibleRows()) ids.push_back(row.id());
    preview_->setAllSelected(true, ids);
    render();
}

void LibraryActionsSheet::pressAction() {
    if (!preview_ || isSubmitting_ || preview_->selectedCount() == 0) return;
    // Copying and saving retries start at once. Removal goes no further here than the question,
    // and nothing has reached the queue yet.
    if (preview_->action() != Action::removeHistory) {
        performSelected();
        return;
    }
    const QString title =
        QStringLiteral("Remove ") + QString::number(preview_->selectedCount()) + QStringLiteral(" Library entries?");
    askConfirmation({QStringLiteral("library-remove-confirmation"), title,
                     QStringLiteral("Only selected history is removed. Downloaded files, partial files and thumbnails "
                                    "are kept. Recheck files can rediscover retained outputs."),
                     QStringLiteral("Remove history"), QStringLiteral("library-remove-confirm"),
                     QStringLiteral("Keep history"), QStringLiteral("library-remove-keep")});
}

// --- Applying

void LibraryActionsSheet::performSelected() {
    // Tested again because the removal question may have been open for a while, and modelChanged()
    // goes on reconciling the batch in the meantime.
    if (isSubmitting_ || !preview_ || preview_->selectedCount() < 1) return;
    const Action action = preview_->action();
    if (action == Action::copyLinks) {
        copySelected();
        return;
    }
    // The revisions the user confirmed; a row that moves on from them is
    // not handed out.
    confirmedRevisions_ = revisionsOf(model_.state().libraryJobs);
    // sendNextRow() reads this and the confirmed revisions for each row, so both must be set
    // before the run starts.
    runAction_ = action;
    startRun();
}

void LibraryActionsSheet::copySelected() {
    // Relies on performSelected() having checked that preview_ exists.
    const std::vector<std::string> links = preview_->beginCopy(unchangedJobs(listedRevisions_));
    // With nothing to copy, the clipboard keeps its content and completeCopy() is not called.
    if (links.empty()) {
        render();
        return;
    }
    std::string text;
    // The break goes before each link but the first, so two links give two lines with no empty one
    // at the end.
    for (const auto& link : links) text += (text.empty() ? "" : "\n") + link;
    const bool copied = model_.copyString(text, std::to_string(links.size()) + " distinct links");
    // The clipboard write is a single step, so one result, no error or the failure text, settles
    // the whole copy.
    preview_->completeCopy(copied ? std::nullopt : std::optional<std::string>(LibraryActionsTexts::clipboardFailed));
    message_ = copied ? QStringLiteral("Copied ") + QString::number(links.size()) +
                            QStringLiteral(" distinct links. Check each outcome.")
                      : QString::fromUtf8(LibraryActionsTexts::clipboardFailedMessage);
    render();
}

bool LibraryActionsSheet::sendNextRow() {
    // A row must pass two tests: the revision listed at opening, then the one confirmed for this
    // run. The second also catches a row that had no revision when listed, got one before the run
    // was confirmed and has changed since.
    std::vector<JobSummary> current = unchangedJobs(listedRevisions_);
    std::erase_if(current, [&](const JobSummary& job) {
        const auto confirmed = confirmedRevisions_.find(job.jobId);
        return confirmed != confirmedRevisions_.end() && job.desktopRevision != confirmed->second;
    });
    const std::optional<LibraryBatch::Row> next = preview_->beginNextSelected(current);
    // False tells the caller that no row was handed out and no answer will come.
    if (!next) return false;
    render();
    // The worker gets its own copies of the queue pointer, row and action. It touches neither the
    // sheet nor the batch, and the queue stays alive until the request returns.
    std::shared_ptr<JobQueue> queue = model_.queue();
    const LibraryBatch::Row row = *next;
    const Action action = runAction_;
    continuation_.run<std::optional<std::string>>(
        this,
        [queue, row, action]() -> std::optional<std::string> {
            // Only two actions get this far, as performSelected() sends copyLinks elsewhere;
            // whatever is not saveRetries is a removal.
            const std::optional<EngineError> refusal = action == Action::saveRetries
                                                           ? queue->saveLibraryRetryForLater(row.job, row.retryJobId)
                                                           : queue->removeLibraryHistory(row.job);
            if (refusal) return refusal->message();
            return std::nullopt;
        },
        {},
        [id = row.id()](SheetDialog& dialog, const WorkOutcome<std::optional<std::string>>& outcome) {
            // The cast holds because run() was given this sheet, and it passes the same object
            // back.
            auto& sheet = static_cast<LibraryActionsSheet&>(dialog);
            // An exception in the work becomes a refusal text too, so rowAnswered() sees just two
            // cases: no value for success, a text for anything else.
            const std::optional<std::string> refusal =
                outcome.ok() ? outcome.value() : std::optional<std::string>(outcome.errorText().toStdString());
            // The guard in run() was read before this step. The refresh may answer later, when the
            // sheet could be gone, so it needs a guard of its own.
            QPointer<LibraryActionsSheet> self(&sheet);
            // The lists show the change before the next row is taken.
            sheet.model_.refresh([self, id, refusal] {
                if (self) self->rowAnswered(id, refusal);
            });
        });
    return true;
}

// --- Drawing

void LibraryActionsSheet::renderReview() {
    // Expects a batch. A run locks everything, while an earlier attempt locks the action and view
    // controls but not the selection row.
    const bool locked = isSubmitting_ || preview_->hasAttempted();
    counts_->setText(QString::number(preview_->selectedCount()) + QStringLiteral(" selected \u00b7 ") +
                     QString::number(preview_->acceptedCount()) + QStringLiteral(" completed \u00b7 ") +
                     QString::number(preview_->rows().size()) + QStringLiteral(" reviewed"));
    actionPicker_->setCurrentIndex(static_cast<int>(preview_->action()));
    actionPicker_->setEnabled(!locked);
    search_->setEnabled(!locked);
    sortPicker_->setEnabled(!locked);
    filterPicker_->setEnabled(!locked);
    sortPicker_->setCurrentIndex(static_cast<int>(preview_->sort()));
    filterPicker_->setCurrentIndex(static_cast<int>(preview_->filter()));
    const QString query = QString::fromStdString(preview_->query());
    // setText() moves the cursor to the end, which would disturb typing in the middle of a query,
    // so equal text is left alone.
    if (search_->text() != query) search_->setText(query);
    selectionRow_->setEnabled(!isSubmitting_);
    help_->setText(description(preview_->action()));
    renderRows();
}

void LibraryActionsSheet::renderRows() {
    const auto visible = preview_->visibleRows();
    clearRows(visible.size());
    if (visible.empty()) {
        auto* empty = new QLabel(QStringLiteral("No items match this search and status."), rowsBox_);
        empty->setObjectName(QStringLiteral("library-empty"));
        TavroVisualStyle::tintSecondary(*empty);
        rowsLayout_->addWidget(empty);
        return;
    }
    // Rows are tied to their job id rather than their position, which changes with the sort and
    // filter.
    for (const auto& row : visible) addRow(row.id(), row.job.title, row.selected, row.canSelect(), rowStatus(row));
}

}  // namespace tavro
