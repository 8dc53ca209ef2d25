#include "app/sheets/saved_downloads_sheet.h"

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
#include <array>

#include "app/model/app_model.h"
#include "app/sheets/accessibility_identity.h"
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

struct ActionTexts {
    Action action;
    const char* picker;
    const char* title;
    const char* help;
};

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
    return kActions.front();
}

}  // namespace

SavedDownloadsSheet::SavedDownloadsSheet(QWidget* parent, AppModel& model, std::map<std::string, std::string> scope,
                                         bool preselect)
    : SheetDialog(parent, QStringLiteral("savedDownloads"), QStringLiteral("Saved downloads")),
      model_(model),
      scope_(std::move(scope)),
      preselect_(preselect) {
    setFixedSize(560, 460);
    QPalette canvas = palette();
    canvas.setColor(QPalette::Window, TavroVisualStyle::canvas(canvas));
    setPalette(canvas);

    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Saved downloads"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);

    reviewBox_ = new QWidget(this);
    auto* review = new QVBoxLayout(reviewBox_);
    review->setContentsMargins(0, 0, 0, 0);
    actionPicker_ = new QComboBox(reviewBox_);
    setAccessibilityIdentity(*actionPicker_, QStringLiteral("saved-action"), QStringLiteral("Selected action"));
    for (const auto& texts : kActions) actionPicker_->addItem(QString::fromUtf8(texts.picker));
    review->addWidget(actionPicker_);
    auto* searchRow = new QHBoxLayout;
    search_ = new QLineEdit(reviewBox_);
    search_->setPlaceholderText(QStringLiteral("Search saved titles or links"));
    setAccessibilityIdentity(*search_, QStringLiteral("saved-search"), QStringLiteral("Search saved titles or links"));
    sortPicker_ = new QComboBox(reviewBox_);
    setAccessibilityIdentity(*sortPicker_, QStringLiteral("saved-sort"), QStringLiteral("Review sort"));
    sortPicker_->addItems({QStringLiteral("Saved order"), QStringLiteral("Title A\u2013Z"),
                           QStringLiteral("Title Z\u2013A")});
    sortPicker_->setFixedWidth(170);
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(sortPicker_);
    review->addLayout(searchRow);
    counts_ = new QLabel(reviewBox_);
    counts_->setObjectName(QStringLiteral("saved-counts"));
    review->addWidget(counts_);
    selectionRow_ = new QWidget(reviewBox_);
    auto* selection = new QHBoxLayout(selectionRow_);
    selection->setContentsMargins(0, 0, 0, 0);
    auto* selectVisibleButton = new QPushButton(QStringLiteral("Select visible"), selectionRow_);
    selectVisibleButton->setObjectName(QStringLiteral("saved-select-visible"));
    selectVisibleButton->setAutoDefault(false);
    auto* clearButton = new QPushButton(QStringLiteral("Clear selection"), selectionRow_);
    clearButton->setObjectName(QStringLiteral("saved-clear-selection"));
    clearButton->setAutoDefault(false);
    shownCount_ = new QLabel(selectionRow_);
    shownCount_->setObjectName(QStringLiteral("saved-shown"));
    shownCount_->setFont(TavroVisualStyle::caption());
    TavroVisualStyle::tintSecondary(*shownCount_);
    selection->addWidget(selectVisibleButton);
    selection->addWidget(clearButton);
    selection->addStretch(1);
    selection->addWidget(shownCount_);
    review->addWidget(selectionRow_);
    auto* scroll = new QScrollArea(reviewBox_);
    scroll->setWidgetResizable(true);
    rowsBox_ = new QWidget;
    rowsBox_->setObjectName(QStringLiteral("saved-rows"));
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setAlignment(Qt::AlignTop);
    scroll->setWidget(rowsBox_);
    review->addWidget(scroll, 1);
    help_ = new QLabel(reviewBox_);
    help_->setObjectName(QStringLiteral("saved-help"));
    help_->setWordWrap(true);
    help_->setFont(TavroVisualStyle::caption());
    TavroVisualStyle::tintSecondary(*help_);
    review->addWidget(help_);
    auto* note = new QLabel(QStringLiteral("Search, sort and action changes clear selection. Sorting is review-only; "
                                           "Start and moves preserve saved relative order. New saved items need a new "
                                           "review."),
                            reviewBox_);
    note->setWordWrap(true);
    note->setFont(TavroVisualStyle::caption());
    TavroVisualStyle::tintSecondary(*note);
    review->addWidget(note);
    column->addWidget(reviewBox_, 1);

    messageLine_ = new QLabel(this);
    messageLine_->setObjectName(QStringLiteral("saved-message"));
    messageLine_->setWordWrap(true);
    messageLine_->setTextFormat(Qt::PlainText);
    column->addWidget(messageLine_);

    auto* footer = new QHBoxLayout;
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("saved-close"));
    close_->setAutoDefault(false);
    footer->addWidget(close_);
    footer->addStretch(1);
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName(QStringLiteral("saved-stop"));
    stop_->setAutoDefault(false);
    savingOrder_ = new QLabel(QStringLiteral("Saving order\u2026"), this);
    savingOrder_->setObjectName(QStringLiteral("saved-saving-order"));
    savingOrder_->setFont(TavroVisualStyle::caption());
    action_ = new QPushButton(this);
    action_->setObjectName(QStringLiteral("saved-apply"));
    action_->setDefault(true);
    footer->addWidget(stop_);
    footer->addWidget(savingOrder_);
    footer->addWidget(action_);
    column->addLayout(footer);
    disableWhileBusy(close_);

    connect(close_, &QPushButton::clicked, this, [this] {
        if (!isSubmitting_) reject();
    });
    connect(stop_, &QPushButton::clicked, this, &SavedDownloadsSheet::requestStop);
    connect(action_, &QPushButton::clicked, this, &SavedDownloadsSheet::pressAction);
    connect(selectVisibleButton, &QPushButton::clicked, this, &SavedDownloadsSheet::selectVisible);
    connect(clearButton, &QPushButton::clicked, this, &SavedDownloadsSheet::clearSelection);
    connect(actionPicker_, &QComboBox::activated, this,
            [this](int index) { chooseAction(kActions[static_cast<std::size_t>(index)].action); });
    connect(search_, &QLineEdit::textEdited, this, &SavedDownloadsSheet::setQuery);
    connect(sortPicker_, &QComboBox::activated, this, [this](int index) { setSort(static_cast<Sort>(index)); });
    connect(&model_, &AppModel::changed, this, &SavedDownloadsSheet::modelChanged);

    build();
    render();
}

// --- Building and keeping the review

void SavedDownloadsSheet::build() {
    if (preview_ || !message_.isEmpty()) return;
    const auto& jobs = model_.state().activeJobs;
    seenJobs_ = jobs;
    seenWorkspace_ = model_.state().workspace;
    std::optional<SavedDownloadBatch> review;
    try {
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
    std::map<std::string, std::string> current;
    for (const auto& row : review->rows())
        if (row.job.desktopRevision) current[row.id()] = *row.job.desktopRevision;
    const bool scopeHolds = !scope_.empty() && std::all_of(scope_.begin(), scope_.end(), [&](const auto& entry) {
        const auto found = current.find(entry.first);
        return found != current.end() && found->second == entry.second;
    });
    if (!scopeHolds) {
        message_ = QString::fromUtf8(SavedDownloadsTexts::scopeChanged);
        return;
    }
    preview_ = std::move(review);
    if (preselect_) {
        std::vector<std::string> ids;
        for (const auto& row : preview_->rows())
            if (scope_.contains(row.id()) && isSelectable(row)) ids.push_back(row.id());
        preview_->setAllSelected(true, ids);
    }
}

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
    for (auto& row : preview_->visibleRows(query_.toStdString(), sort_))
        if (scope_.contains(row.id())) shown.push_back(std::move(row));
    return shown;
}

bool SavedDownloadsSheet::isSelectable(const SavedDownloadBatch::Row& row) const {
    if (!row.canSelect()) return false;
    const Action action = preview_ ? preview_->action() : Action::start;
    return action != Action::start || !model_.workspaceStartBlock(row.job);
}

QString SavedDownloadsSheet::rowStatus(const SavedDownloadBatch::Row& row) const {
    const Action action = preview_ ? preview_->action() : Action::start;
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
    if (preview_ && preview_->hasAttempted() && (action == Action::start || action == Action::cancel))
        return QStringLiteral("Continue selected");
    return QString::fromUtf8(textsOf(action).title);
}

// --- Choices

void SavedDownloadsSheet::chooseAction(Action action) {
    if (!preview_ || isSubmitting_ || preview_->hasAttempted()) return;
    preview_->setAction(action, model_.state().activeJobs);
    render();
}

void SavedDownloadsSheet::setQuery(const QString& query) {
    if (!preview_ || isSubmitting_ || preview_->hasAttempted() || query == query_) return;
    query_ = query;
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
    if (row == rows.end() || (selected && !isSelectable(*row))) return;
    preview_->setSelected(selected, jobId);
    render();
}

void SavedDownloadsSheet::selectVisible() {
    if (!preview_ || isSubmitting_) return;
    std::vector<std::string> ids;
    for (const auto& row : shownRows())
        if (isSelectable(row)) ids.push_back(row.id());
    preview_->setAllSelected(true, ids);
    render();
}

void SavedDownloadsSheet::clearSelection() {
    if (!preview_ || isSubmitting_) return;
    preview_->setAllSelected(false);
    render();
}

void SavedDownloadsSheet::pressAction() {
    if (!preview_ || isSubmitting_ || preview_->selectedCount() == 0) return;
    switch (preview_->action()) {
        case Action::cancel: {
            if (confirmation_) return;
            const QString title = QStringLiteral("Cancel ") + QString::number(preview_->selectedCount()) +
                                  QStringLiteral(" saved downloads?");
            auto* alert = new QMessageBox(this);
            alert->setObjectName(QStringLiteral("saved-cancel-confirmation"));
            alert->setWindowModality(Qt::WindowModal);
            alert->setIcon(QMessageBox::Warning);
            alert->setWindowTitle(title);
            alert->setText(title);
            alert->setInformativeText(QStringLiteral("Only selected items still saved will be canceled and shown in "
                                                     "Library. Active transfers and downloaded files are kept."));
            QPushButton* confirm = alert->addButton(QStringLiteral("Cancel selected"), QMessageBox::DestructiveRole);
            confirm->setObjectName(QStringLiteral("saved-cancel-confirm"));
            QPushButton* keep = alert->addButton(QStringLiteral("Keep waiting"), QMessageBox::RejectRole);
            keep->setObjectName(QStringLiteral("saved-cancel-keep"));
            alert->setDefaultButton(keep);
            alert->setEscapeButton(keep);
            connect(confirm, &QPushButton::clicked, this, &SavedDownloadsSheet::performSelected);
            connect(alert, &QDialog::finished, this, [this, alert] {
                if (confirmation_ == alert) confirmation_ = nullptr;
                alert->deleteLater();
            });
            confirmation_ = alert;
            alert->open();
            return;
        }
        case Action::copyLinks: copySelected(); return;
        case Action::moveFirst:
        case Action::moveLast: moveSelected(); return;
        case Action::start: performSelected(); return;
    }
}

void SavedDownloadsSheet::requestStop() {
    if (!isSubmitting_) return;
    stopRequested_ = true;
    render();
}

// --- Applying

void SavedDownloadsSheet::performSelected() {
    if (isSubmitting_ || !preview_ || preview_->selectedCount() < 1) return;
    const Action action = preview_->action();
    if (action != Action::start && action != Action::cancel) return;
    isSubmitting_ = true;
    stopRequested_ = false;
    message_ = QString::fromUtf8(SavedDownloadsTexts::running);
    render();
    runNext(action);
}

void SavedDownloadsSheet::runNext(Action action) {
    // Stop is read here, between rows, never while a request is out.
    if (stopRequested_ || !preview_) {
        finishRun();
        return;
    }
    const std::optional<SavedDownloadBatch::Row> next = preview_->beginNextSelected(model_.state().activeJobs);
    if (!next) {
        finishRun();
        return;
    }
    render();
    QPointer<SavedDownloadsSheet> self(this);
    auto answered = [self, action, id = next->id()](std::optional<std::string> refusal) {
        if (!self || !self->preview_) return;
        self->preview_->complete(id, refusal);
        if (refusal) {
            self->isSubmitting_ = false;
            self->message_ = QString::fromUtf8(SavedDownloadsTexts::refused);
            self->render();
            return;
        }
        self->runNext(action);
    };
    // The model is handed the live row, which beginNextSelected has just
    // found unchanged against the reviewed copy.
    const auto& jobs = model_.state().activeJobs;
    const auto live = std::find_if(jobs.begin(), jobs.end(), [&](const auto& job) { return job.jobId == next->id(); });
    const JobSummary job = live != jobs.end() ? *live : next->job;
    if (action == Action::cancel)
        model_.cancelSavedDownload(job, std::move(answered));
    else
        model_.startSavedDownload(job, std::move(answered));
}

void SavedDownloadsSheet::finishRun() {
    isSubmitting_ = false;
    message_ = QString::fromUtf8(stopRequested_ ? SavedDownloadsTexts::stopped : SavedDownloadsTexts::finished);
    render();
}

void SavedDownloadsSheet::copySelected() {
    if (isSubmitting_ || !preview_) return;
    const std::vector<std::string> links = preview_->beginCopy(model_.state().activeJobs);
    if (links.empty()) {
        render();
        return;
    }
    std::string text;
    for (const auto& link : links) text += (text.empty() ? "" : "\n") + link;
    const bool copied = model_.copyString(text, "saved links");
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
    isSubmitting_ = true;
    message_ = QString::fromUtf8(SavedDownloadsTexts::savingOrder);
    render();
    QPointer<SavedDownloadsSheet> self(this);
    model_.moveSavedDownloads(ids, action == Action::moveFirst, preview_->expectedOrder(),
                              [self](std::optional<std::string> refusal) {
                                  if (!self || !self->preview_) return;
                                  self->preview_->completeGroup(refusal);
                                  self->isSubmitting_ = false;
                                  self->message_ = refusal ? DisplayText::text(*refusal)
                                                           : QString::fromUtf8(SavedDownloadsTexts::orderSaved);
                                  self->render();
                              });
}

// --- Drawing

void SavedDownloadsSheet::render() {
    rendering_ = true;
    setBusy(isSubmitting_);
    const bool hasPreview = preview_.has_value();
    reviewBox_->setVisible(hasPreview);
    if (hasPreview) {
        const bool attempted = preview_->hasAttempted();
        const Action action = preview_->action();
        actionPicker_->setCurrentIndex(static_cast<int>(std::find_if(kActions.begin(), kActions.end(),
                                                                     [&](const auto& t) { return t.action == action; }) -
                                                        kActions.begin()));
        actionPicker_->setEnabled(!isSubmitting_ && !attempted);
        search_->setEnabled(!isSubmitting_ && !attempted);
        sortPicker_->setEnabled(!isSubmitting_ && !attempted);
        sortPicker_->setCurrentIndex(static_cast<int>(sort_));
        if (search_->text() != query_) search_->setText(query_);
        counts_->setText(QString::number(preview_->selectedCount()) + QStringLiteral(" selected \u00b7 ") +
                         QString::number(preview_->acceptedCount()) + QStringLiteral(" accepted \u00b7 ") +
                         QString::number(scope_.size()) + QStringLiteral(" reviewed"));
        selectionRow_->setEnabled(!isSubmitting_);
        help_->setText(QString::fromUtf8(textsOf(action).help));
        renderRows();
    }
    messageLine_->setVisible(!message_.isEmpty());
    messageLine_->setText(message_);
    messageLine_->setToolTip(message_);
    messageLine_->setAccessibleName(message_);

    const bool runStops = hasPreview && isSubmitting_ &&
                          (preview_->action() == Action::start || preview_->action() == Action::cancel);
    stop_->setVisible(runStops);
    stop_->setText(stopRequested_ ? QStringLiteral("Stopping\u2026") : QStringLiteral("Stop"));
    stop_->setEnabled(!stopRequested_);
    savingOrder_->setVisible(hasPreview && isSubmitting_ && !runStops);
    action_->setVisible(hasPreview && !isSubmitting_);
    action_->setText(actionButtonTitle());
    action_->setEnabled(hasPreview && preview_->selectedCount() > 0);
    close_->setEnabled(!isSubmitting_);
    rendering_ = false;
    emit stateChanged();
}

void SavedDownloadsSheet::renderRows() {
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
    const auto shown = shownRows();
    shownCount_->setText(QString::number(shown.size()) + QStringLiteral(" shown"));
    const bool start = preview_->action() == Action::start;
    for (const auto& row : shown) {
        const QString id = QString::fromStdString(row.id());
        auto* line = new QWidget(rowsBox_);
        line->setObjectName(QStringLiteral("saved-row:") + id);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 2, 0, 2);
        auto* check = new QCheckBox(line);
        check->setObjectName(QStringLiteral("saved-row-check:") + id);
        check->setAccessibleName(QStringLiteral("Select ") + DisplayText::text(row.title()));
        check->setChecked(row.selected);
        check->setEnabled(isSelectable(row) && !isSubmitting_);
        connect(check, &QCheckBox::toggled, this, [this, jobId = row.id()](bool on) {
            if (!rendering_) setRowSelected(jobId, on);
        });
        layout->addWidget(check, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        auto* title = new QLabel(DisplayText::text(row.title()), line);
        title->setTextFormat(Qt::PlainText);
        title->setToolTip(DisplayText::text(row.title()));
        texts->addWidget(title);
        auto* status = new QLabel(rowStatus(row), line);
        status->setObjectName(QStringLiteral("saved-row-status:") + id);
        status->setTextFormat(Qt::PlainText);
        status->setTextInteractionFlags(Qt::TextSelectableByMouse);
        status->setFont(TavroVisualStyle::caption());
        texts->addWidget(status);
        if (start) {
            const QString folder =
                DisplayText::text(model_.destinationFolder(row.job.destination, row.job.categoryId));
            auto* saveTo = new QLabel(QStringLiteral("Save to: ") + folder, line);
            saveTo->setObjectName(QStringLiteral("saved-row-folder:") + id);
            saveTo->setTextFormat(Qt::PlainText);
            saveTo->setFont(TavroVisualStyle::metadata());
            saveTo->setToolTip(folder);
            TavroVisualStyle::tintSecondary(*saveTo);
            texts->addWidget(saveTo);
        }
        layout->addLayout(texts, 1);
        rowsLayout_->addWidget(line);
    }
}

}  // namespace tavro
