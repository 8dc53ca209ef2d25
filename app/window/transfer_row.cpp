/*
 * Builds the widgets of one transfer row once and refreshes them from the job, the window's
 * selection and marks, and the model's workspace. setJob gathers these inputs, stops if they equal
 * the set in shown_, and otherwise stores them and calls apply, which writes the widgets and ends
 * with fitProgress. A resize runs fitProgress alone and a palette change runs applyColours alone,
 * so neither counts as an update. Handlers read job_ when they run and so act on the latest job
 * given.
 */
#include "app/window/transfer_row.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "app/model/app_model.h"
#include "app/sheets/display_text.h"
#include "app/style/activity_bar.h"
#include "app/style/elided_label.h"
#include "app/style/qt_text.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/job_actions.h"
#include "app/window/job_menus.h"
#include "app/window/job_thumb.h"
#include "app/window/main_window.h"
#include "app/window/main_window_lists.h"
#include "app/window/transfer_controls.h"
#include "app/window/transfer_texts.h"

namespace tavro {
namespace {

constexpr int kProgressSpacing = 6;
constexpr int kActivityWidth = 24;
// QProgressBar counts in whole numbers, so the fraction is shown in thousandths: 0.4567 becomes
// 457.
constexpr int kProgressScale = 1000;

void setTextIfChanged(QLabel& label, const QString& text) {
    if (label.text() != text) label.setText(text);
}

}  // namespace

TransferRowDetails::TransferRowDetails(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

// The size comes from the thumbnail and text lines laid out inside; 200 by 40 applies while there
// is no layout.
QSize TransferRowDetails::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(200, 40); }

// Adds just a focus frame, so a keyboard user can see where they are. A one-pixel outline reaches
// one pixel beyond the rectangle's width and height, hence the -1: at 200 by 40 it covers columns
// 0 to 199 and rows 0 to 39.
void TransferRowDetails::paintEvent(QPaintEvent*) {
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setPen(QPen(TavroVisualStyle::accent(palette()), 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

TransferRow::TransferRow(MainWindow& window, const JobSummary& job, QWidget* parent)
    : QWidget(parent), window_(window), job_(job) {
    using namespace TransferRowMetrics;
    setFixedHeight(kHeight);
    setObjectName(QStringLiteral("transfer-") + qs(job.jobId) + QStringLiteral("-row"));
    setContextMenuPolicy(Qt::CustomContextMenu);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPadding, 0, kPadding, 0);
    layout->setSpacing(kSpacing);

    mark_ = new QCheckBox(this);
    mark_->setObjectName(QStringLiteral("transfer-mark-") + qs(job.jobId));
    layout->addWidget(mark_);

    details_ = new TransferRowDetails(this);
    details_->setObjectName(QStringLiteral("transfer-") + qs(job.jobId) + QStringLiteral("-details"));
    auto* detailsLayout = new QHBoxLayout(details_);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->setSpacing(9);
    // Starts with no picture path; apply sets it, along with the symbol, on each update.
    thumb_ = new JobThumb(window.thumbnails(), std::nullopt, kThumbSize, qs(transferSymbol(job)), std::nullopt,
                          details_);
    detailsLayout->addWidget(thumb_);
    auto* lines = new QWidget(details_);
    auto* linesLayout = new QVBoxLayout(lines);
    linesLayout->setContentsMargins(0, 0, 0, 0);
    linesLayout->setSpacing(3);
    title_ = new QLabel(lines);
    title_->setObjectName(QStringLiteral("transfer-title"));
    title_->setFont(TavroVisualStyle::scaled(kTitlePointSize, QFont::DemiBold));
    title_->setTextFormat(Qt::PlainText);
    // Without a small explicit minimum, a QLabel that does not wrap asks for the full width of its
    // text, and one long title would push the controls out of the row.
    title_->setMinimumWidth(1);
    source_ = new QLabel(lines);
    source_->setObjectName(QStringLiteral("transfer-source"));
    source_->setFont(TavroVisualStyle::metadata());
    source_->setTextFormat(Qt::PlainText);
    source_->setMinimumWidth(1);
    auto* progress = new QWidget(lines);
    auto* progressLayout = new QHBoxLayout(progress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(kProgressSpacing);
    // The size is not known yet: a bar that slides, never one that looks full.
    auto* activity = new ActivityBar(progress);
    activity->setObjectName(QStringLiteral("transfer-activity"));
    activity->setFixedSize(kActivityWidth, 8);
    activity_ = activity;
    bar_ = new QProgressBar(progress);
    bar_->setObjectName(QStringLiteral("transfer-progress"));
    bar_->setRange(0, kProgressScale);
    bar_->setTextVisible(false);
    bar_->setFixedSize(kBarWidth, 8);
    status_ = new ElidedLabel(progress, Qt::ElideRight);
    status_->setObjectName(QStringLiteral("transfer-status"));
    QFont statusFont = TavroVisualStyle::metadata();
    statusFont.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    status_->setFont(statusFont);
    status_->setTextFormat(Qt::PlainText);
    status_->setMinimumWidth(1);
    // The width of the text is ignored by the layout, so the status takes whatever the bar and the
    // activity mark leave. fitProgress then decides how to use that space.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progressLayout->addWidget(activity_);
    progressLayout->addWidget(bar_);
    progressLayout->addWidget(status_, 1);
    linesLayout->addWidget(title_);
    linesLayout->addWidget(source_);
    linesLayout->addWidget(progress);
    detailsLayout->addWidget(lines, 1);
    layout->addWidget(details_, 1);

    speed_ = makeSpeedPicker(this);
    layout->addWidget(speed_);
    schedule_ = new QPushButton(this);
    schedule_->setFixedWidth(TransferControlMetrics::kScheduleWidth);
    layout->addWidget(schedule_);
    primary_ = new QPushButton(this);
    layout->addWidget(primary_);
    actions_ = makeActionsButton(this, [this] { return job_; }, window);
    layout->addWidget(actions_);

    QPointer<MainWindow> target(&window);
    // Uses clicked, not toggled: apply calls setChecked, which emits toggled, and that would send
    // the window's own mark back to it as if the user had set it.
    connect(mark_, &QCheckBox::clicked, this, [this, target](bool checked) {
        if (target) target->setTransferMarked(job_, checked);
    });
    connect(details_, &QAbstractButton::clicked, this, [this, target] {
        if (!target) return;
        // With an inspector beside the list, a click selects the job for it to describe. Without
        // one, the click opens Properties directly.
        if (hasInspector_) {
            // A copy of its own, so the change to the view state does not read from the row's
            // job_.
            const std::string id = job_.jobId;
            target->updateViewState([&](MainWindowState& s) { s.selectedTransferID = id; });
        } else {
            JobActions(*target).properties(job_);
        }
    });
    connect(primary_, &QPushButton::clicked, this, [this, target] {
        if (target) JobActions(*target).runPrimaryAction(job_);
    });
    connect(schedule_, &QPushButton::clicked, this, [this, target] {
        if (target) JobActions(*target).schedule(job_);
    });
    connectSpeedPicker(*speed_, [this] { return job_; }, window);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Built afresh for each request and gone when exec returns. The position arrives in the
        // row's coordinates, while exec expects global ones.
        QMenu menu(this);
        fillMenu(menu);
        menu.exec(mapToGlobal(at));
    });
    applyColours();
    // shown_ is still empty, so this first call cannot stop early and fills in all the widgets.
    setJob(job, false, false);
}

void TransferRow::applyColours() {
    // The secondary lines take the secondary colour of the palette in use,
    // so a change of appearance recolours them.
    for (QLabel* label : std::initializer_list<QLabel*>{source_, status_}) {
        QPalette colours = label->palette();
        const QColor secondary = TavroVisualStyle::secondaryText(palette());
        // Setting an equal palette would serve no purpose, so a label that already has the colour
        // is skipped.
        if (colours.color(QPalette::WindowText) == secondary) continue;
        colours.setColor(QPalette::WindowText, secondary);
        label->setPalette(colours);
    }
}

void TransferRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The labels carry their own text colour, which a new palette on the row does not replace by
    // itself.
    if (event->type() == QEvent::PaletteChange) applyColours();
}

void TransferRow::fillMenu(QMenu& menu) const { fillTransferJobMenu(menu, job_, window_); }

void TransferRow::setJob(const JobSummary& job, bool selected, bool hasInspector) {
    // Compared before anything is copied: most calls change nothing.
    const AppModel& model = window_.model();
    const bool marked = window_.isTransferMarked(job);
    // Busy affects the schedule button, which is shown for held jobs alone. For other jobs it
    // stays false, so it cannot cause an update.
    const bool busy = isHeld(job.state) && model.heldActionBusy(job.jobId);
    // The source line and the start block depend on the workspace too. Its revision stands for it
    // in the comparison, so a workspace change refreshes the row even when the job is the same.
    const std::string& revision = model.state().workspace.revision;
    // The cheap comparisons come first and the whole job last, so a changed mark or selection is
    // noticed without comparing the job.
    if (shown_ && shown_->selected == selected && shown_->hasInspector == hasInspector && shown_->marked == marked &&
        shown_->busy == busy && shown_->workspaceRevision == revision && shown_->job == job)
        return;
    job_ = job;
    selected_ = selected;
    hasInspector_ = hasInspector;
    // Must be set before apply, which reads the mark from shown_.
    shown_ = Inputs{job, selected, hasInspector, marked, busy, revision};
    apply();
}

// Writes every widget from job_ and shown_. Call it through setJob: with shown_ empty, reading the
// mark would be undefined.
void TransferRow::apply() {
    ++updates_;
    const JobSummary& job = job_;
    const AppModel& model = window_.model();
    const JobActions actions(window_);
    const QString title = DisplayText::text(job.title);
    const bool held = isHeld(job.state);

    mark_->setEnabled(job.desktopRevision.has_value());
    mark_->setChecked(shown_->marked);
    mark_->setAccessibleName(QStringLiteral("Mark ") + title);

    thumb_->setSymbol(qs(transferSymbol(job)));
    thumb_->setPath(job.thumbnailPath ? std::optional(qs(*job.thumbnailPath)) : std::nullopt);
    setTextIfChanged(*title_, title);
    title_->setToolTip(title);
    const QString source = DisplayText::text(transferSourceAndOutput(job, model.state().workspace));
    setTextIfChanged(*source_, source);

    // A start block is looked up where the job could still be waiting to start, that is, held or
    // queued. A running job gets none, and its status is worked out without one.
    const std::optional<std::string> block =
        held || job.state == JobSummary::State::queued ? model.workspaceStartBlock(job) : std::nullopt;
    // A held job's block passes through heldStartBlock, which also takes the job into account; a
    // queued job uses the workspace's block as it is.
    const std::optional<std::string> statusBlock = held ? heldStartBlock(job, block) : block;
    // The zone is looked up only where a start time is shown.
    const std::string zone = job.scheduledStartAt ? currentTimeZoneId() : std::string("UTC");
    const QString status = DisplayText::text(transferStatus(job, statusBlock, zone));
    status_->setFullText(status);
    const std::optional<double> fraction = job.progressFraction();
    // The sliding mark and the bar exclude each other: the mark needs an unknown fraction, the bar
    // a known one.
    activity_->setVisible(job.state == JobSummary::State::running && !fraction);
    // Without a fraction the bar keeps its old value, which is not seen because fitProgress hides
    // it.
    if (fraction) bar_->setValue(static_cast<int>(std::lround(*fraction * kProgressScale)));

    details_->setAccessibleName(title);
    details_->setAccessibleDescription(source + QStringLiteral(". ") + status);
    details_->setToolTip(hasInspector_ ? QStringLiteral("Select transfer") : QStringLiteral("Show Properties"));

    speed_->setVisible(!held);
    schedule_->setVisible(held);
    if (held)
        updateScheduleButton(*schedule_, job, actions);
    else
        updateSpeedPicker(*speed_, job);
    // The button stays in place even when it has no action, so the actions buttons line up down
    // the list.
    primary_->setFixedWidth(held ? TransferControlMetrics::kHeldPrimaryWidth : TransferControlMetrics::kPrimaryWidth);
    updatePrimaryButton(*primary_, job, actions);
    updateActionsButton(*actions_, job);
    // Comes after the status text and the activity mark are set, since both go into the
    // measurement.
    fitProgress();
    // The selection colours are painted by the row itself, not by a child, so a change of
    // selection needs this repaint.
    update();
}

// With a known fraction and a status 150 pixels wide, 44 for the bar and 6 for the gap make 200
// needed. A line of 220 holds both; at 180 the bar goes and the status may take two lines.
void TransferRow::fitProgress() {
    // The bar and the status on one line when they fit, else the status
    // alone on up to two lines.
    const std::optional<double> fraction = job_.progressFraction();
    const QWidget* line = status_->parentWidget();
    int room = line->width();
    // isVisibleTo asks whether the mark would show once the row does; isVisible would be false for
    // a row not yet on screen. The mark and its gap take 30 pixels.
    if (activity_->isVisibleTo(this)) room -= kActivityWidth + kProgressSpacing;
    const int needed = status_->fontMetrics().horizontalAdvance(status_->fullText()) +
                       (fraction ? TransferRowMetrics::kBarWidth + kProgressSpacing : 0);
    // A line with no width yet has nothing to measure against and counts as fitting; a later
    // resize decides again.
    const bool fits = line->width() == 0 || needed <= room;
    bar_->setVisible(fraction.has_value() && fits);
    // What two lines cannot hold ends in "…", its whole in the tool tip.
    status_->setMaximumLines(fits ? 1 : 2);
    // The wide case lifts the cap again, or a row made narrow once would keep the two-line limit.
    status_->setMaximumHeight(fits ? QWIDGETSIZE_MAX : 2 * status_->fontMetrics().lineSpacing());
}

void TransferRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitProgress();
}

// Painted from back to front: the canvas, then for a selected row the tint and the accent bar at
// the left edge. The border comes last so the selection does not cover it; at a height of 72 it is
// pixel row 71.
void TransferRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& colours = palette();
    painter.fillRect(rect(), TavroVisualStyle::canvas(colours));
    if (selected_) {
        painter.fillRect(rect(), TavroVisualStyle::selected(colours));
        painter.fillRect(QRect(0, 0, TransferRowMetrics::kSelectionBarWidth, height()),
                         TavroVisualStyle::accent(colours));
    }
    painter.fillRect(QRect(0, height() - 1, width(), 1), TavroVisualStyle::border(colours));
}

}  // namespace tavro
