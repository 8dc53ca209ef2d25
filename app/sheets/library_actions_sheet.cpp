#include "app/sheets/library_actions_sheet.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

#include "app/model/app_model.h"
#include "app/sheets/accessibility_identity.h"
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
    return {};
}

std::map<std::string, std::string> revisionsOf(const std::vector<JobSummary>& jobs) {
    std::map<std::string, std::string> revisions;
    for (const auto& job : jobs)
        if (job.desktopRevision) revisions[job.jobId] = *job.desktopRevision;
    return revisions;
}

}  // namespace

LibraryActionsSheet::LibraryActionsSheet(QWidget* parent, AppModel& model, std::vector<JobSummary> jobs,
                                         std::set<std::string> marked)
    : SheetDialog(parent, QStringLiteral("libraryActions"), QStringLiteral("Library actions")),
      model_(model),
      jobs_(std::move(jobs)),
      marked_(std::move(marked)) {
    pool_.setMaxThreadCount(1);
    setFixedSize(560, 430);
    QPalette canvas = palette();
    canvas.setColor(QPalette::Window, TavroVisualStyle::canvas(canvas));
    setPalette(canvas);

    auto* column = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Library actions"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch(1);
    counts_ = new QLabel(this);
    counts_->setObjectName(QStringLiteral("library-counts"));
    counts_->setFont(TavroVisualStyle::caption());
    TavroVisualStyle::tintSecondary(*counts_);
    header->addWidget(counts_);
    column->addLayout(header);

    reviewBox_ = new QWidget(this);
    auto* review = new QVBoxLayout(reviewBox_);
    review->setContentsMargins(0, 0, 0, 0);
    actionPicker_ = new QComboBox(reviewBox_);
    setAccessibilityIdentity(*actionPicker_, QStringLiteral("library-action"),
                             QStringLiteral("Selected Library action"));
    actionPicker_->addItems({QStringLiteral("Copy links"), QStringLiteral("Save retries"),
                             QStringLiteral("Remove history")});
    review->addWidget(actionPicker_);
    auto* searchRow = new QHBoxLayout;
    search_ = new QLineEdit(reviewBox_);
    search_->setPlaceholderText(QStringLiteral("Search title, link or path"));
    setAccessibilityIdentity(*search_, QStringLiteral("library-search"), QStringLiteral("Search title, link or path"));
    sortPicker_ = new QComboBox(reviewBox_);
    setAccessibilityIdentity(*sortPicker_, QStringLiteral("library-sort"), QStringLiteral("Review sort"));
    sortPicker_->addItems({QStringLiteral("Review order"), QStringLiteral("Title A\u2013Z"),
                           QStringLiteral("Title Z\u2013A")});
    sortPicker_->setFixedWidth(190);
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(sortPicker_);
    review->addLayout(searchRow);
    selectionRow_ = new QWidget(reviewBox_);
    auto* selection = new QHBoxLayout(selectionRow_);
    selection->setContentsMargins(0, 0, 0, 0);
    filterPicker_ = new QComboBox(selectionRow_);
    setAccessibilityIdentity(*filterPicker_, QStringLiteral("library-filter"), QStringLiteral("Library status"));
    filterPicker_->addItems({QStringLiteral("All items"), QStringLiteral("Saved"), QStringLiteral("Needs attention")});
    filterPicker_->setFixedWidth(155);
    auto* selectVisibleButton = new QPushButton(QStringLiteral("Select visible"), selectionRow_);
    selectVisibleButton->setObjectName(QStringLiteral("library-select-visible"));
    selectVisibleButton->setAutoDefault(false);
    auto* clearButton = new QPushButton(QStringLiteral("Clear selection"), selectionRow_);
    clearButton->setObjectName(QStringLiteral("library-clear-selection"));
    clearButton->setAutoDefault(false);
    shownCount_ = new QLabel(selectionRow_);
    shownCount_->setObjectName(QStringLiteral("library-shown"));
    shownCount_->setFont(TavroVisualStyle::caption());
    TavroVisualStyle::tintSecondary(*shownCount_);
    selection->addWidget(filterPicker_);
    selection->addWidget(selectVisibleButton);
    selection->addWidget(clearButton);
    selection->addStretch(1);
    selection->addWidget(shownCount_);
    review->addWidget(selectionRow_);
    auto* scroll = new QScrollArea(reviewBox_);
    scroll->setWidgetResizable(true);
    rowsBox_ = new QWidget;
    rowsBox_->setObjectName(QStringLiteral("library-rows"));
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setAlignment(Qt::AlignTop);
    scroll->setWidget(rowsBox_);
    review->addWidget(scroll, 1);
    help_ = new QLabel(reviewBox_);
    help_->setObjectName(QStringLiteral("library-help"));
    help_->setWordWrap(true);
    help_->setFont(TavroVisualStyle::caption());
    TavroVisualStyle::tintSecondary(*help_);
    review->addWidget(help_);
    auto* note = new QLabel(QStringLiteral("View or action changes clear selection and lock after the first attempt. "
                                           "Actions keep the original review order. No files are checked here."),
                            reviewBox_);
    note->setWordWrap(true);
    note->setFont(TavroVisualStyle::caption());
    TavroVisualStyle::tintSecondary(*note);
    review->addWidget(note);
    column->addWidget(reviewBox_, 1);

    messageLine_ = new QLabel(this);
    messageLine_->setObjectName(QStringLiteral("library-message"));
    messageLine_->setWordWrap(true);
    messageLine_->setTextFormat(Qt::PlainText);
    column->addWidget(messageLine_);

    auto* footer = new QHBoxLayout;
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("library-close"));
    close_->setAutoDefault(false);
    footer->addWidget(close_);
    footer->addStretch(1);
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName(QStringLiteral("library-stop"));
    stop_->setAutoDefault(false);
    action_ = new QPushButton(this);
    action_->setObjectName(QStringLiteral("library-apply"));
    action_->setDefault(true);
    footer->addWidget(stop_);
    footer->addWidget(action_);
    column->addLayout(footer);
    disableWhileBusy(close_);

    connect(close_, &QPushButton::clicked, this, [this] {
        if (!isSubmitting_) reject();
    });
    connect(stop_, &QPushButton::clicked, this, &LibraryActionsSheet::requestStop);
    connect(action_, &QPushButton::clicked, this, &LibraryActionsSheet::pressAction);
    connect(selectVisibleButton, &QPushButton::clicked, this, &LibraryActionsSheet::selectVisible);
    connect(clearButton, &QPushButton::clicked, this, &LibraryActionsSheet::clearSelection);
    connect(actionPicker_, &QComboBox::activated, this,
            [this](int index) { chooseAction(static_cast<Action>(index)); });
    connect(search_, &QLineEdit::textEdited, this, &LibraryActionsSheet::setQuery);
    connect(sortPicker_, &QComboBox::activated, this, [this](int index) { setSort(static_cast<Sort>(index)); });
    connect(filterPicker_, &QComboBox::activated, this, [this](int index) { setFilter(static_cast<Filter>(index)); });
    connect(&model_, &AppModel::changed, this, &LibraryActionsSheet::modelChanged);

    build();
    render();
}

LibraryActionsSheet::~LibraryActionsSheet() { pool_.waitForDone(); }

// --- Building and keeping the review

void LibraryActionsSheet::build() {
    if (preview_ || !message_.isEmpty()) return;
    try {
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
    listedRevisions_ = revisionsOf(jobs_);
    if (!marked_.empty()) preview_->setAllSelected(true, std::vector<std::string>(marked_.begin(), marked_.end()));
    seenJobs_ = model_.state().libraryJobs;
    preview_->reconcile(unchangedJobs(listedRevisions_));
}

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
    if (preview_ && model_.state().libraryJobs != seenJobs_) {
        seenJobs_ = model_.state().libraryJobs;
        preview_->reconcile(unchangedJobs(listedRevisions_));
    }
    render();
}

// --- Texts

QString LibraryActionsSheet::rowStatus(const LibraryBatch::Row& row) const {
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
    if (!preview_ || isSubmitting_ || preview_->hasAttempted()) return;
    preview_->setAction(action, unchangedJobs(listedRevisions_));
    render();
}

void LibraryActionsSheet::setQuery(const QString& query) {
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
    if (!preview_ || isSubmitting_) return;
    preview_->setSelected(selected, jobId);
    render();
}

void LibraryActionsSheet::selectVisible() {
    if (!preview_ || isSubmitting_) return;
    std::vector<std::string> ids;
    for (const auto& row : preview_->visibleRows()) ids.push_back(row.id());
    preview_->setAllSelected(true, ids);
    render();
}

void LibraryActionsSheet::clearSelection() {
    if (!preview_ || isSubmitting_) return;
    preview_->setAllSelected(false);
    render();
}

void LibraryActionsSheet::pressAction() {
    if (!preview_ || isSubmitting_ || preview_->selectedCount() == 0) return;
    if (preview_->action() != Action::removeHistory) {
        performSelected();
        return;
    }
    if (confirmation_) return;
    const QString title =
        QStringLiteral("Remove ") + QString::number(preview_->selectedCount()) + QStringLiteral(" Library entries?");
    auto* alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("library-remove-confirmation"));
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(title);
    alert->setText(title);
    alert->setInformativeText(QStringLiteral("Only selected history is removed. Downloaded files, partial files and "
                                             "thumbnails are kept. Recheck files can rediscover retained outputs."));
    QPushButton* confirm = alert->addButton(QStringLiteral("Remove history"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("library-remove-confirm"));
    QPushButton* keep = alert->addButton(QStringLiteral("Keep history"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("library-remove-keep"));
    alert->setDefaultButton(keep);
    alert->setEscapeButton(keep);
    connect(confirm, &QPushButton::clicked, this, &LibraryActionsSheet::performSelected);
    connect(alert, &QDialog::finished, this, [this, alert] {
        if (confirmation_ == alert) confirmation_ = nullptr;
        alert->deleteLater();
    });
    confirmation_ = alert;
    alert->open();
}

void LibraryActionsSheet::requestStop() {
    if (!isSubmitting_) return;
    stopRequested_ = true;
    render();
}

// --- Applying

void LibraryActionsSheet::performSelected() {
    if (isSubmitting_ || !preview_ || preview_->selectedCount() < 1) return;
    const Action action = preview_->action();
    if (action == Action::copyLinks) {
        copySelected();
        return;
    }
    // The revisions the user confirmed; a row that moves on from them is
    // not handed out.
    confirmedRevisions_ = revisionsOf(model_.state().libraryJobs);
    isSubmitting_ = true;
    stopRequested_ = false;
    message_ = QString::fromUtf8(LibraryActionsTexts::running);
    render();
    runNext(action);
}

void LibraryActionsSheet::copySelected() {
    const std::vector<std::string> links = preview_->beginCopy(unchangedJobs(listedRevisions_));
    if (links.empty()) {
        render();
        return;
    }
    std::string text;
    for (const auto& link : links) text += (text.empty() ? "" : "\n") + link;
    const bool copied = model_.copyString(text, std::to_string(links.size()) + " distinct links");
    preview_->completeCopy(copied ? std::nullopt : std::optional<std::string>(LibraryActionsTexts::clipboardFailed));
    message_ = copied ? QStringLiteral("Copied ") + QString::number(links.size()) +
                            QStringLiteral(" distinct links. Check each outcome.")
                      : QString::fromUtf8(LibraryActionsTexts::clipboardFailedMessage);
    render();
}

void LibraryActionsSheet::runNext(Action action) {
    if (stopRequested_ || !preview_) {
        finishRun();
        return;
    }
    std::vector<JobSummary> current = unchangedJobs(listedRevisions_);
    std::erase_if(current, [&](const JobSummary& job) {
        const auto confirmed = confirmedRevisions_.find(job.jobId);
        return confirmed != confirmedRevisions_.end() && job.desktopRevision != confirmed->second;
    });
    const std::optional<LibraryBatch::Row> next = preview_->beginNextSelected(current);
    if (!next) {
        finishRun();
        return;
    }
    render();
    std::shared_ptr<JobQueue> queue = model_.queue();
    const LibraryBatch::Row row = *next;
    continuation_.run<std::optional<std::string>>(
        this,
        [queue, row, action]() -> std::optional<std::string> {
            const std::optional<EngineError> refusal = action == Action::saveRetries
                                                           ? queue->saveLibraryRetryForLater(row.job, row.retryJobId)
                                                           : queue->removeLibraryHistory(row.job);
            if (refusal) return refusal->message();
            return std::nullopt;
        },
        {},
        [action, id = row.id()](SheetDialog& dialog, const WorkOutcome<std::optional<std::string>>& outcome) {
            auto& sheet = static_cast<LibraryActionsSheet&>(dialog);
            const std::optional<std::string> refusal =
                outcome.ok() ? outcome.value() : std::optional<std::string>(outcome.errorText().toStdString());
            QPointer<LibraryActionsSheet> self(&sheet);
            // The lists show the change before the next row is taken.
            sheet.model_.refresh([self, action, id, refusal] {
                if (!self || !self->preview_) return;
                self->preview_->complete(id, refusal);
                if (refusal) {
                    self->isSubmitting_ = false;
                    self->message_ = QString::fromUtf8(LibraryActionsTexts::refused);
                    self->render();
                    return;
                }
                self->runNext(action);
            });
        });
}

void LibraryActionsSheet::finishRun() {
    isSubmitting_ = false;
    message_ = QString::fromUtf8(stopRequested_ ? LibraryActionsTexts::stopped : LibraryActionsTexts::finished);
    render();
}

// --- Drawing

void LibraryActionsSheet::render() {
    rendering_ = true;
    setBusy(isSubmitting_);
    const bool hasPreview = preview_.has_value();
    reviewBox_->setVisible(hasPreview);
    counts_->setVisible(hasPreview);
    if (hasPreview) {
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
        if (search_->text() != query) search_->setText(query);
        selectionRow_->setEnabled(!isSubmitting_);
        help_->setText(description(preview_->action()));
        renderRows();
    }
    messageLine_->setVisible(!message_.isEmpty());
    messageLine_->setText(message_);
    messageLine_->setToolTip(message_);
    messageLine_->setAccessibleName(message_);
    stop_->setVisible(hasPreview && isSubmitting_);
    stop_->setText(stopRequested_ ? QStringLiteral("Stopping\u2026") : QStringLiteral("Stop"));
    stop_->setEnabled(!stopRequested_);
    action_->setVisible(hasPreview && !isSubmitting_);
    action_->setText(actionButtonTitle());
    action_->setEnabled(hasPreview && preview_->selectedCount() > 0);
    close_->setEnabled(!isSubmitting_);
    rendering_ = false;
    emit stateChanged();
}

void LibraryActionsSheet::renderRows() {
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the sheet at once, deleted later: the row may hold the
            // checkbox whose signal is being handled.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    const auto visible = preview_->visibleRows();
    shownCount_->setText(QString::number(visible.size()) + QStringLiteral(" shown"));
    if (visible.empty()) {
        auto* empty = new QLabel(QStringLiteral("No items match this search and status."), rowsBox_);
        empty->setObjectName(QStringLiteral("library-empty"));
        TavroVisualStyle::tintSecondary(*empty);
        rowsLayout_->addWidget(empty);
        return;
    }
    for (const auto& row : visible) {
        const QString id = QString::fromStdString(row.id());
        auto* line = new QWidget(rowsBox_);
        line->setObjectName(QStringLiteral("library-row:") + id);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 2, 0, 2);
        auto* check = new QCheckBox(line);
        check->setObjectName(QStringLiteral("library-row-check:") + id);
        check->setAccessibleName(QStringLiteral("Select ") + DisplayText::text(row.job.title));
        check->setChecked(row.selected);
        check->setEnabled(row.canSelect() && !isSubmitting_);
        connect(check, &QCheckBox::toggled, this, [this, jobId = row.id()](bool on) {
            if (!rendering_) setRowSelected(jobId, on);
        });
        layout->addWidget(check, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        auto* title = new QLabel(DisplayText::text(row.job.title), line);
        title->setTextFormat(Qt::PlainText);
        title->setToolTip(DisplayText::text(row.job.title));
        texts->addWidget(title);
        auto* status = new QLabel(rowStatus(row), line);
        status->setObjectName(QStringLiteral("library-row-status:") + id);
        status->setTextFormat(Qt::PlainText);
        status->setTextInteractionFlags(Qt::TextSelectableByMouse);
        status->setFont(TavroVisualStyle::caption());
        texts->addWidget(status);
        layout->addLayout(texts, 1);
        rowsLayout_->addWidget(line);
    }
}

}  // namespace tavro
