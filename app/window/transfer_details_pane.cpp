/*
 * Lays out a fixed-width, scrolling column of labels and controls once, then rewrites it in place
 * for each job given to setJob. The stored job_ links the two halves: setJob replaces it before
 * touching any widget, and the click handlers, speed picker and actions menu read it when used, so
 * they act on the job last given. Until the first setJob it is empty; the buttons then do nothing,
 * and the picker and menu work from a default JobSummary. The shared update functions rename the
 * controls after the job, so setJob must restore the pane's own names after calling them.
 */
#include "app/window/transfer_details_pane.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/sheets/display_text.h"
#include "app/style/elided_label.h"
#include "app/style/palette_tint.h"
#include "app/style/qt_text.h"
#include "app/style/symbol_icons.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/job_actions.h"
#include "app/window/main_window.h"
#include "app/window/main_window_lists.h"
#include "app/window/transfer_controls.h"
#include "app/window/transfer_texts.h"

namespace tavro {
namespace {

// Plain text keeps a title, path or message that happens to contain markup from being rendered as
// such. Wrapping lets long values grow downwards, as the pane has a fixed width and no horizontal
// scroll bar.
QLabel* line(QWidget* parent, const QString& identifier, bool secondary, bool selectable) {
    auto* label = new QLabel(parent);
    label->setObjectName(identifier);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (secondary) label->setFont(TavroVisualStyle::metadata());
    if (secondary) TavroVisualStyle::tintSecondary(*label);
    label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    return label;
}

// Compares first, so a progress tick that leaves a line as it was does not touch its label.
void setTextIfChanged(QLabel& label, const QString& text) {
    if (label.text() != text) label.setText(text);
}

}  // namespace

TransferDetailsPane::TransferDetailsPane(MainWindow& window, QWidget* parent) : QScrollArea(parent), window_(window) {
    using namespace TransferDetailsPaneMetrics;
    setObjectName(QStringLiteral("transfer-inspector"));
    setFixedWidth(kWidth);
    // The content follows the width of the viewport, which gives the wrapping labels a width to
    // wrap to. Without it the content would keep its own size and could be cut off at the right.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent; setWidget below takes ownership of it.
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    content->setBackgroundRole(QPalette::Window);  // the chrome
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto* heading = new QWidget(content);
    auto* headingLayout = new QHBoxLayout(heading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->setSpacing(6);
    symbol_ = new QLabel(heading);
    symbol_->setObjectName(QStringLiteral("inspector-symbol"));
    auto* headingText = new QLabel(QStringLiteral("Selected transfer"), heading);
    headingText->setObjectName(QStringLiteral("inspector-heading"));
    QFont headingFont = TavroVisualStyle::metadata();
    headingFont.setWeight(QFont::DemiBold);
    headingText->setFont(headingFont);
    PaletteTint::follow(*headingText, {QPalette::WindowText}, &TavroVisualStyle::accent);
    headingLayout->addWidget(symbol_);
    headingLayout->addWidget(headingText, 1);
    layout->addWidget(heading);

    // A long title wraps at words up to three lines, then ends in "…"
    // rather than being cut mid-word at the pane's edge.
    title_ = new ElidedLabel(content, Qt::ElideRight, kTitleLines);
    title_->setObjectName(QStringLiteral("inspector-title"));
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    title_->setFont(TavroVisualStyle::scaled(kTitlePointSize, QFont::DemiBold));
    layout->addWidget(title_);
    source_ = line(content, QStringLiteral("inspector-source"), true, false);
    layout->addWidget(source_);
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    layout->addWidget(divider);
    status_ = line(content, QStringLiteral("inspector-status"), false, false);
    layout->addWidget(status_);
    note_ = line(content, QStringLiteral("inspector-note"), true, false);
    // This text is the same for every job, so it is set once here and setJob just shows or hides
    // the label.
    note_->setText(qs(TransferTexts::scheduledNote));
    layout->addWidget(note_);
    message_ = line(content, QStringLiteral("inspector-message"), true, true);
    layout->addWidget(message_);
    size_ = line(content, QStringLiteral("inspector-size"), true, false);
    layout->addWidget(size_);
    speed_ = makeSpeedPicker(content);
    speed_->setObjectName(QStringLiteral("inspector-speed"));
    layout->addWidget(speed_);
    path_ = line(content, QStringLiteral("inspector-path"), false, true);
    path_->setFont(TavroVisualStyle::metadata());
    layout->addWidget(path_);

    auto* controls = new QWidget(content);
    auto* controlsLayout = new QHBoxLayout(controls);
    controlsLayout->setContentsMargins(0, 0, 0, 0);
    primary_ = new QPushButton(controls);
    schedule_ = new QPushButton(controls);
    actions_ = makeActionsButton(controls, [this] { return job_.value_or(JobSummary{}); }, window);
    controlsLayout->addWidget(primary_);
    controlsLayout->addWidget(schedule_);
    controlsLayout->addWidget(actions_);
    controlsLayout->addStretch(1);
    layout->addWidget(controls);

    properties_ = new QPushButton(symbolIcon(u"info.circle"), QStringLiteral("Properties"), content);
    properties_->setObjectName(QStringLiteral("inspector-properties"));
    layout->addWidget(properties_, 0, Qt::AlignLeft);
    // Called after the layout is in place, as QScrollArea needs: a layout added to the content
    // later would not be taken into account.
    setWidget(content);

    // The handlers check this weak pointer before using the window, and job_ before reading it.
    // The pane is their context object, so they are disconnected when it is destroyed.
    QPointer<MainWindow> target(&window);
    connect(primary_, &QPushButton::clicked, this, [this, target] {
        if (target && job_) JobActions(*target).runPrimaryAction(*job_);
    });
    connect(schedule_, &QPushButton::clicked, this, [this, target] {
        if (target && job_) JobActions(*target).schedule(*job_);
    });
    connect(properties_, &QPushButton::clicked, this, [this, target] {
        if (target && job_) JobActions(*target).properties(*job_);
    });
    connectSpeedPicker(*speed_, [this] { return job_.value_or(JobSummary{}); }, window);
}

void TransferDetailsPane::setJob(const JobSummary& job) {
    job_ = job;
    const JobActions actions(window_);
    const QString symbol = qs(transferSymbol(job));
    // The symbol is drawn again when its name changes, not on every tick; shownSymbol_ remembers
    // the one on display.
    if (symbol != shownSymbol_) {
        shownSymbol_ = symbol;
        PaletteTint::showSymbol(*symbol_, symbol, 14, &TavroVisualStyle::accent);
    }
    title_->setFullText(DisplayText::text(job.title));
    setTextIfChanged(*source_, DisplayText::text(transferSourceAndOutput(job, window_.model().state().workspace)));
    // The local zone matters where there is a start time to show. Other jobs skip the lookup and
    // pass UTC.
    const std::string zone = job.scheduledStartAt ? currentTimeZoneId() : std::string("UTC");
    setTextIfChanged(*status_, DisplayText::text(inspectorStatus(job, zone)));
    const bool scheduled = job.state == JobSummary::State::scheduled;
    note_->setVisible(scheduled);
    // A message appears here for a scheduled job alone. In other states the label still receives
    // the text but stays hidden.
    message_->setVisible(scheduled && job.message.has_value());
    setTextIfChanged(*message_, job.message ? DisplayText::text(*job.message) : QString());
    // Held jobs offer the schedule button; the rest show the size and the speed picker. The hidden
    // side is not refreshed, so it may hold older values until the job changes sides, when the
    // same call that shows it also updates it.
    const bool held = isHeld(job.state);
    size_->setVisible(!held);
    speed_->setVisible(!held);
    if (!held) {
        setTextIfChanged(*size_, DisplayText::text(job.transferSizeLabel()));
        updateSpeedPicker(*speed_, job);
    }
    path_->setVisible(job.path.has_value());
    setTextIfChanged(*path_, job.path ? DisplayText::text(*job.path) : QString());
    updatePrimaryButton(*primary_, job, actions);
    // For a job with no primary action, updatePrimaryButton leaves a blank, flat button that keeps
    // its space. Hiding it here closes the gap, since the pane has no columns to keep in line.
    primary_->setVisible(actions.primaryAction(job).has_value());
    schedule_->setVisible(held);
    if (held) updateScheduleButton(*schedule_, job, actions);
    updateActionsButton(*actions_, job);
    // The row's controls carry the job's identifiers; the panel's own are
    // named after the panel.
    primary_->setObjectName(QStringLiteral("inspector-primary"));
    // Has to stay below the update calls: placed before them, the name would be overwritten by the
    // job's.
    schedule_->setObjectName(QStringLiteral("inspector-schedule"));
    actions_->setObjectName(QStringLiteral("inspector-actions"));
}

}  // namespace tavro
