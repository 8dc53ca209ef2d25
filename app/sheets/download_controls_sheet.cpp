/*
 * Lets the user pause, resume or cancel a fixed set of downloads once, after reviewing them. The
 * first showing asks the model for a batch; adopt() accepts it only when it matches the scope
 * given at construction. From then on the batch in preview_ holds the action and the selection:
 * the handlers change it and call render(), which derives the widgets' state from it.
 * pressAction() goes to performSelected() directly, or through a confirmation for Cancel, and the
 * model's answer ends up in the message line. Changes to the model's job list are reconciled into
 * the batch as they arrive.
 */
#include "app/sheets/download_controls_sheet.h"

#include <algorithm>
#include <iterator>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/sheets/accessibility_identity.h"
#include "app/sheets/display_text.h"
#include "app/sheets/sheet_chrome.h"
#include "app/style/qt_text.h"
#include "app/style/elided_label.h"
#include "app/style/tavro_visual_style.h"

namespace tavro {

std::string DownloadControlsMessages::tooMany() {
    return "Manage selected controls when " + std::to_string(DownloadControlBatch::maximumJobs) +
           " or fewer admitted downloads remain. Individual controls are still available.";
}

namespace {

namespace Frame {
inline constexpr int width = 560;
inline constexpr int height = 460;
inline constexpr int inset = 20;
inline constexpr int spacing = 10;
inline constexpr int rowSpacing = 8;
inline constexpr int lineSpacing = 3;
inline constexpr int messageLines = 4;
}  // namespace Frame

// The order must match the items added to the picker in build(), since an index is turned into an
// action and back: index 1 is resume both ways.
constexpr DownloadControlBatch::Action pickerActions[] = {
    DownloadControlBatch::Action::pause, DownloadControlBatch::Action::resume, DownloadControlBatch::Action::cancel};

}  // namespace

DownloadControlsSheet::DownloadControlsSheet(AppModel& model, std::map<std::string, std::string> scope,
                                             bool preselect, QWidget* parent)
    : SheetDialog(parent, QStringLiteral("download-controls"), QStringLiteral("Download controls")),
      model_(model),
      scope_(std::move(scope)),
      preselect_(preselect),
      seenJobs_(model.state().activeJobs) {
    build();
    connect(&model_, &AppModel::changed, this, &DownloadControlsSheet::noticeModel);
    render();
}

void DownloadControlsSheet::build() {
    setMinimumSize(Frame::width, Frame::height);
    SheetChrome::paintCanvas(*this);
    auto* sheet = SheetChrome::insetColumn(*this, Frame::inset, Frame::spacing);
    sheet->addWidget(SheetChrome::title(QStringLiteral("Download controls"), this));

    reviewPart_ = new QWidget(this);
    auto* review = new QVBoxLayout(reviewPart_);
    review->setContentsMargins(0, 0, 0, 0);
    review->setSpacing(Frame::spacing);

    auto* pickerRow = new QHBoxLayout;
    auto* pickerTitle = new QLabel(QStringLiteral("Selected action"), reviewPart_);
    actionPicker_ = new QComboBox(reviewPart_);
    setAccessibilityIdentity(*actionPicker_, QStringLiteral("controls-action"), QStringLiteral("Selected action"));
    actionPicker_->addItem(QStringLiteral("Pause selected"));
    actionPicker_->addItem(QStringLiteral("Resume selected"));
    actionPicker_->addItem(QStringLiteral("Cancel selected"));
    pickerTitle->setBuddy(actionPicker_);
    pickerRow->addWidget(pickerTitle);
    pickerRow->addWidget(actionPicker_);
    pickerRow->addStretch();
    review->addLayout(pickerRow);
    // activated comes from the user's choice alone, so the index set by render() does not return
    // here as an action.
    connect(actionPicker_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(std::size(pickerActions)))
            chooseAction(pickerActions[static_cast<std::size_t>(index)]);
    });

    auto* countsRow = new QHBoxLayout;
    counts_ = new QLabel(reviewPart_);
    counts_->setObjectName(QStringLiteral("controls-counts"));
    QFont countsFont = counts_->font();
    countsFont.setBold(true);
    countsFont.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    counts_->setFont(countsFont);
    selectEligible_ = new QPushButton(QStringLiteral("Select eligible"), reviewPart_);
    selectEligible_->setAutoDefault(false);
    clearSelection_ = new QPushButton(QStringLiteral("Clear selection"), reviewPart_);
    clearSelection_->setAutoDefault(false);
    countsRow->addWidget(counts_);
    countsRow->addStretch();
    countsRow->addWidget(selectEligible_);
    countsRow->addWidget(clearSelection_);
    review->addLayout(countsRow);
    connect(selectEligible_, &QPushButton::clicked, this, &DownloadControlsSheet::selectEligible);
    connect(clearSelection_, &QPushButton::clicked, this, &DownloadControlsSheet::clearSelection);

    auto* scroll = new QScrollArea(reviewPart_);
    scroll->setObjectName(QStringLiteral("controls-rows"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the width of the rows constant, so wrapped details do not
    // reflow when rows start to overflow.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    rowsHolder_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rowsHolder_);
    rowsLayout_->setContentsMargins(4, 4, 4, 4);
    rowsLayout_->setSpacing(Frame::spacing);
    // The stretch stays the last item and holds the rows at the top; rebuildRows() inserts before
    // it.
    rowsLayout_->addStretch();
    scroll->setWidget(rowsHolder_);
    review->addWidget(scroll, 1);

    help_ = SheetChrome::note(QString(), reviewPart_);
    help_->setObjectName(QStringLiteral("controls-help"));
    review->addWidget(help_);
    review->addWidget(SheetChrome::note(
        QStringLiteral("Waiting to start items are excluded. Changes to the download list or settings expire this "
                       "review; progress counters do not. Each group applies once. Open a new review for another "
                       "action."),
        reviewPart_));
    sheet->addWidget(reviewPart_, 1);

    messageLine_ = new QLabel(this);
    messageLine_->setObjectName(QStringLiteral("controls-message"));
    messageLine_->setWordWrap(true);
    messageLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Text beyond four lines is cut off here, so render() also gives the whole message as tool
    // tip. At a line spacing of 15 the limit is 60 pixels.
    messageLine_->setMaximumHeight(messageLine_->fontMetrics().lineSpacing() * Frame::messageLines);
    sheet->addWidget(messageLine_);
    sheet->addStretch(0);

    auto* footer = new QHBoxLayout;
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("controls-close"));
    close_->setAutoDefault(false);
    applying_ = new QLabel(QStringLiteral("Applying selected controls\u2026"), this);
    applying_->setFont(TavroVisualStyle::metadata());
    action_ = new QPushButton(this);
    action_->setObjectName(QStringLiteral("controls-apply"));
    action_->setAutoDefault(false);
    SheetChrome::makeProminent(*action_);
    footer->addWidget(close_);
    footer->addStretch();
    footer->addWidget(applying_);
    footer->addWidget(action_);
    sheet->addLayout(footer);
    disableWhileBusy(close_);
    connect(close_, &QPushButton::clicked, this, &DownloadControlsSheet::reject);
    connect(action_, &QPushButton::clicked, this, &DownloadControlsSheet::pressAction);
}

void DownloadControlsSheet::showEvent(QShowEvent* event) {
    SheetDialog::showEvent(event);
    load();
}

void DownloadControlsSheet::load() {
    // One review per presentation: a sheet shown again keeps what it has.
    if (loadStarted_ || preview_ || !message_.isEmpty()) return;
    // Set before the request, so that a second showing while the answer is still pending does not
    // ask again.
    loadStarted_ = true;
    QPointer<DownloadControlsSheet> self(this);
    model_.reviewDownloadControls([self](AppModel::DownloadControlsReview review) {
        if (!self || !self->isOpen()) return;
        self->adopt(std::move(review.batch), review.refusal);
    });
}

// Without a batch, or with a changed scope, this only leaves a message, and loadStarted_ keeps
// load() from asking again: another review needs a new sheet.
void DownloadControlsSheet::adopt(std::optional<DownloadControlBatch> batch,
                                  std::optional<DownloadControlBatch::ValidationError> refusal) {
    if (!batch) {
        setMessage(refusal == DownloadControlBatch::ValidationError::tooManyJobs
                       ? qs(DownloadControlsMessages::tooMany())
                       : qs(DownloadControlsMessages::unavailable));
        return;
    }
    // Every job of the scope must still be the one the window listed: a
    // review of changed jobs would act on something the user never saw.
    std::map<std::string, std::string> reviewed;
    // A job without a revision is left out, so a scoped job that has none fails the comparison
    // like a missing one.
    for (const auto& row : batch->rows()) {
        if (row.job.desktopRevision) reviewed[row.job.jobId] = *row.job.desktopRevision;
    }
    // An empty scope is refused outright. With scope a=1, b=2 and a review of a=1, b=3 the whole
    // batch is refused; extra jobs in the batch do not matter here, as shownRows() leaves them
    // out.
    bool current = !scope_.empty();
    for (const auto& [jobId, revision] : scope_) {
        const auto found = reviewed.find(jobId);
        if (found == reviewed.end() || found->second != revision) current = false;
    }
    if (!current) {
        setMessage(qs(DownloadControlsMessages::scopeChanged));
        return;
    }
    if (preselect_) {
        for (const auto& entry : scope_) batch->setSelected(true, entry.first);
    }
    // shownRows() reads preview_, so the batch is stored before the rows are built, and render()
    // then fills the lines that rebuildRows() leaves without state.
    preview_ = std::move(batch);
    seenJobs_ = model_.state().activeJobs;
    rebuildRows();
    render();
}

void DownloadControlsSheet::noticeModel() {
    const auto& jobs = model_.state().activeJobs;
    // The changed signal may also come for other state, so the batch is reconciled only when the
    // job list differs; the redraw happens either way.
    if (jobs != seenJobs_) {
        seenJobs_ = jobs;
        if (preview_) preview_->reconcile(jobs);
    }
    render();
}

// Returns copies, cut down to the scope: callers may change preview_ while they walk the result,
// and jobs outside the scope are neither shown nor counted as reviewed.
std::vector<DownloadControlBatch::Row> DownloadControlsSheet::shownRows() const {
    std::vector<DownloadControlBatch::Row> shown;
    if (!preview_) return shown;
    for (const auto& row : preview_->rows()) {
        if (scope_.contains(row.job.jobId)) shown.push_back(row);
    }
    return shown;
}

QString DownloadControlsSheet::actionTitle() const {
    if (preview_ && preview_->action() == Action::resume) return QStringLiteral("Resume selected");
    if (preview_ && preview_->action() == Action::cancel) return QStringLiteral("Cancel selected\u2026");
    return QStringLiteral("Pause selected");
}

QString DownloadControlsSheet::actionHelp() const {
    if (preview_ && preview_->action() == Action::resume)
        return QStringLiteral("Resume selected paused downloads through the existing queue and concurrency limits. "
                              "Sources needing fresh credentials are refused.");
    if (preview_ && preview_->action() == Action::cancel)
        return QStringLiteral("Cancel only the selected admitted downloads after confirmation.");
    return QStringLiteral("Pause selected running or queued downloads. Their partial work is retained.");
}

// With 3 rows selected out of 5 shown, the text reads 3 selected, 5 reviewed. Before a batch
// arrives both numbers are 0.
QString DownloadControlsSheet::countsText() const {
    const std::size_t selected = preview_ ? preview_->selectedCount() : 0;
    return QString::number(selected) + QStringLiteral(" selected \u00b7 ") + QString::number(shownRows().size()) +
           QStringLiteral(" reviewed");
}

void DownloadControlsSheet::chooseAction(Action action) {
    if (!preview_ || submitting_) return;
    preview_->setAction(action, model_.state().activeJobs);
    render();
}

void DownloadControlsSheet::setRowSelected(const std::string& jobId, bool selected) {
    // The scope is tested here as well, so a job the window did not list cannot be selected
    // through this method.
    if (!preview_ || submitting_ || !scope_.contains(jobId)) return;
    preview_->setSelected(selected, jobId);
    render();
}

void DownloadControlsSheet::selectEligible() {
    if (!preview_ || submitting_) return;
    // Goes through the shown rows, so jobs of the batch that lie outside the scope are not
    // selected here.
    for (const auto& row : shownRows()) preview_->setSelected(true, row.job.jobId);
    render();
}

void DownloadControlsSheet::clearSelection() {
    if (!preview_ || submitting_) return;
    preview_->setAllSelected(false);
    render();
}

void DownloadControlsSheet::pressAction() {
    // An attempted batch cannot be applied a second time; the button is disabled then too, but
    // this check also holds for direct calls.
    if (!preview_ || submitting_ || preview_->hasAttempted() || preview_->selectedCount() == 0) return;
    if (preview_->action() != Action::cancel) {
        performSelected();
        return;
    }
    // A second press while the question is open must not stack another box.
    if (confirmation_) return;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("controls-cancel-confirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setInformativeText(
        QStringLiteral("Selected attempts stop. Their temporary scratch is removed after the attempts stop using it, "
                       "following normal Cancel behavior. Completed files, other downloads and saved waiting items "
                       "are kept."));
    auto* confirm = box->addButton(QStringLiteral("Cancel selected"), QMessageBox::DestructiveRole);
    auto* keep = box->addButton(QStringLiteral("Keep downloads"), QMessageBox::RejectRole);
    // Enter and Escape both land on keeping the downloads, so the destructive button has to be
    // chosen explicitly.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    confirmation_ = box;
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* button) {
        // Cleared first, because performSelected() calls render(), which would otherwise rewrite
        // the text of the box being closed.
        confirmation_ = nullptr;
        if (button == confirm) performSelected();
        render();
    });
    // Also covers a box closed without a button click. The identity check keeps a newer box from
    // being forgotten, and deleteLater() is used because the box is still emitting this signal.
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (confirmation_ == box) confirmation_ = nullptr;
        box->deleteLater();
        render();
    });
    // render() writes the question and the title, so it runs before the box opens.
    render();
    box->open();
}

void DownloadControlsSheet::performSelected() {
    if (submitting_ || !preview_) return;
    // begin() is given the jobs as they are now and answers the ids to act on, which can be none
    // even though rows were selected.
    const std::vector<std::string> ids = preview_->begin(model_.state().activeJobs);
    // Every chosen row became unavailable just now: the rows say why.
    if (ids.empty()) {
        render();
        return;
    }
    // Set before setMessage(), whose render() then disables the controls and swaps the button for
    // the progress label. The callback clears it before its own setMessage(), so the last render()
    // shows the settled state.
    submitting_ = true;
    setBusy(true);
    setMessage(qs(DownloadControlsMessages::applying));
    QPointer<DownloadControlsSheet> self(this);
    model_.controlDownloads(*preview_, ids, [self](std::optional<std::string> refusal) {
        if (!self) return;
        self->submitting_ = false;
        self->setBusy(false);
        self->setMessage(refusal ? DisplayText::text(*refusal) : qs(DownloadControlsMessages::applied));
    });
}

void DownloadControlsSheet::setMessage(QString text) {
    message_ = std::move(text);
    render();
}

QCheckBox* DownloadControlsSheet::rowToggle(const std::string& jobId) const {
    for (const auto& row : rows_)
        if (row.jobId == jobId) return row.toggle;
    return nullptr;
}

QLabel* DownloadControlsSheet::rowDetail(const std::string& jobId) const {
    for (const auto& row : rows_)
        if (row.jobId == jobId) return row.detail;
    return nullptr;
}

void DownloadControlsSheet::rebuildRows() {
    // The toggle's parent is the line widget, which owns the title, detail and divider; deleting
    // it removes the whole row, also from the layout.
    for (auto& row : rows_) delete row.toggle->parentWidget();
    rows_.clear();
    for (const auto& row : shownRows()) {
        auto* line = new QWidget(rowsHolder_);
        auto* layout = new QVBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(Frame::spacing);
        auto* group = new QHBoxLayout;
        group->setSpacing(Frame::rowSpacing);
        const QString title = DisplayText::text(row.job.title);
        auto* toggle = new QCheckBox(line);
        // The label is the accessible name only; the title beside it shows.
        toggle->setAccessibleName(QStringLiteral("Select ") + title);
        toggle->setObjectName(QStringLiteral("controls-row-") + QString::fromStdString(row.job.jobId));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(Frame::lineSpacing);
        auto* titleLabel = new ElidedLabel(line, Qt::ElideRight);
        titleLabel->setFullText(title);
        auto* detail = new QLabel(line);
        detail->setFont(TavroVisualStyle::metadata());
        detail->setWordWrap(true);
        texts->addWidget(titleLabel);
        texts->addWidget(detail);
        group->addWidget(toggle, 0, Qt::AlignTop);
        group->addLayout(texts, 1);
        layout->addLayout(group);
        auto* divider = new QFrame(line);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        layout->addWidget(divider);
        // Inserts before the stretch: the first row sees a count of 1 and goes to index 0, the
        // second a count of 2 and goes to index 1.
        rowsLayout_->insertWidget(rowsLayout_->count() - 1, line);
        // Copied for the lambda, since row is part of a temporary list that ends with the loop.
        const std::string jobId = row.job.jobId;
        connect(toggle, &QCheckBox::toggled, this, [this, jobId](bool on) { setRowSelected(jobId, on); });
        rows_.push_back({jobId, toggle, titleLabel, detail});
    }
}

// Redraws from the batch, message_ and submitting_ together, so handlers need no partial updates
// of their own. A batch that was attempted stays inert even after the answer has come.
void DownloadControlsSheet::render() {
    const bool reviewing = preview_.has_value();
    const bool attempted = reviewing && preview_->hasAttempted();
    const bool inert = attempted || submitting_;
    reviewPart_->setVisible(reviewing);

    if (reviewing) {
        const QSignalBlocker quiet(actionPicker_);
        const auto found = std::find(std::begin(pickerActions), std::end(pickerActions), preview_->action());
        actionPicker_->setCurrentIndex(static_cast<int>(found - std::begin(pickerActions)));
    }
    actionPicker_->setEnabled(!inert);
    counts_->setText(countsText());
    selectEligible_->setEnabled(!inert);
    clearSelection_->setEnabled(!inert);
    help_->setText(actionHelp());

    const auto shown = shownRows();
    for (auto& widgets : rows_) {
        const auto row = std::find_if(shown.begin(), shown.end(),
                                      [&](const auto& r) { return r.job.jobId == widgets.jobId; });
        // A row missing from the batch is shown unchecked and disabled and keeps its last detail
        // text.
        const bool selected = row != shown.end() && row->selected;
        // setChecked() emits toggled, which would call setRowSelected() and render() again.
        const QSignalBlocker quiet(widgets.toggle);
        widgets.toggle->setChecked(selected);
        widgets.toggle->setEnabled(row != shown.end() && row->canSelect() && !inert);
        if (row == shown.end()) continue;
        // The reason a row is unavailable replaces its progress; otherwise the label is the one
        // stored in the batch, not a live counter.
        widgets.detail->setText(row->unavailable ? DisplayText::text(*row->unavailable)
                                                 : QStringLiteral("At review: ") +
                                                       DisplayText::text(row->job.progressLabel()));
    }

    messageLine_->setVisible(!message_.isEmpty());
    messageLine_->setText(message_);
    messageLine_->setToolTip(message_);
    messageLine_->setAccessibleName(message_);

    applying_->setVisible(submitting_);
    action_->setVisible(!submitting_ && reviewing);
    action_->setText(actionTitle());
    action_->setEnabled(reviewing && !attempted && preview_->selectedCount() > 0);

    // An open confirmation counts again on each redraw, so a selection that shrinks from 3 to 2
    // meanwhile changes the question too.
    if (confirmation_) {
        confirmation_->setText(QStringLiteral("Cancel ") +
                               QString::number(preview_ ? preview_->selectedCount() : 0) +
                               QStringLiteral(" admitted downloads?"));
        confirmation_->setWindowTitle(confirmation_->text());
    }
}

}  // namespace tavro
