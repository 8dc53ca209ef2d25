/*
 * Builds the small controls for one job and brings them in line with each new copy of it. The make
 * functions run once per control; the update functions then run on every refresh and write
 * captions and identifiers mostly where they differ from what the control already holds. Picks and
 * menu openings run the other way: they fetch the job through a callback at that moment, so they
 * act on the job as it is then, not as it was when the control was made. The window is held
 * weakly, and a control that outlives it does nothing.
 */
#include "app/window/transfer_controls.h"

#include <QMenu>
#include <QPointer>

#include <array>

#include "app/model/app_model.h"
#include "app/sheets/display_text.h"
#include "app/style/qt_text.h"
#include "app/style/symbol_icons.h"
#include "app/window/job_menus.h"
#include "app/window/main_window.h"

namespace tavro {
namespace {

// The order here is the order in the drop-down. Each preset's number is stored as item data, so
// lookups go by value and entries can be reordered freely. A preset left out would not be found,
// and the picker would show no selection for it.
constexpr std::array<std::pair<SpeedPreset, const char*>, 5> kSpeedOptions{{
    {SpeedPreset::useDefault, "Default"},
    {SpeedPreset::low, "Low"},
    {SpeedPreset::medium, "Medium"},
    {SpeedPreset::high, "High"},
    {SpeedPreset::unlimited, "Unlimited"},
}};

}  // namespace

QComboBox* makeSpeedPicker(QWidget* parent) {
    auto* picker = new QComboBox(parent);
    for (const auto& [preset, title] : kSpeedOptions)
        picker->addItem(QString::fromLatin1(title), static_cast<int>(preset));
    picker->setFixedWidth(TransferControlMetrics::kSpeedWidth);
    picker->setToolTip(QStringLiteral("Speed"));
    return picker;
}

// Finds the entry by its stored preset rather than by position. The title goes into the accessible
// name, which tells apart the pickers of different jobs.
void updateSpeedPicker(QComboBox& picker, const JobSummary& job) {
    const int index = picker.findData(static_cast<int>(JobActions::speedSelection(job)));
    if (picker.currentIndex() != index) {
        // Keeps a refresh from the model from being announced as a change of the index.
        const QSignalBlocker block(&picker);
        picker.setCurrentIndex(index);
    }
    const QString name = QStringLiteral("Speed for ") + DisplayText::text(job.title);
    if (picker.accessibleName() != name) picker.setAccessibleName(name);
}

// Listens to activated, which fires for a user's pick but not for setCurrentIndex, so
// updateSpeedPicker can never set off a request. The picker is also the context object, so the
// connection ends with it.
void connectSpeedPicker(QComboBox& picker, std::function<JobSummary()> job, MainWindow& window) {
    QPointer<MainWindow> target(&window);
    QObject::connect(&picker, &QComboBox::activated, &picker, [&picker, job = std::move(job), target](int index) {
        if (!target) return;
        const JobSummary current = job();
        const auto preset = static_cast<SpeedPreset>(picker.itemData(index).toInt());
        // Until the refreshed job arrives the picker keeps showing the
        // job's own preset.
        updateSpeedPicker(picker, current);
        // With a job at Low, picking High puts the picker back to Low and asks for High; picking
        // Low again asks for nothing.
        if (preset != JobActions::speedSelection(current)) JobActions(*target).setSpeed(current, preset);
    });
}

void updatePrimaryButton(QPushButton& button, const JobSummary& job, const JobActions& actions) {
    const auto primary = actions.primaryAction(job);
    if (!primary) {
        // Finished: an empty space of the same width.
        button.setEnabled(false);
        if (!button.text().isEmpty()) button.setText({});
        button.setFlat(true);
        button.setObjectName(QStringLiteral("transfer-") + qs(job.jobId) + QStringLiteral("-primary"));
        return;
    }
    button.setFlat(false);
    const QString label = qs(primary->label);
    const QString title = DisplayText::text(job.title);
    if (button.text() != label) button.setText(label);
    button.setEnabled(primary->enabled);
    // Both kinds of start share the "-start" identifier: job "a1" gives "transfer-a1-start", and
    // any other action "transfer-a1-primary".
    const bool starts = primary->kind == PrimaryTransferAction::Kind::start ||
                        primary->kind == PrimaryTransferAction::Kind::startNow;
    const QString identifier = QStringLiteral("transfer-") + qs(job.jobId) +
                               (starts ? QStringLiteral("-start") : QStringLiteral("-primary"));
    if (button.objectName() != identifier) button.setObjectName(identifier);
    const QString block = primary->block ? DisplayText::text(*primary->block) : QString();
    // A reason that blocks the start replaces the label as the tool tip; for other actions the
    // reason is not shown.
    button.setToolTip(starts && !block.isEmpty() ? block : label);
    button.setAccessibleDescription(starts ? block : QString());
    button.setAccessibleName(label + QLatin1Char(' ') + title);
}

void updateScheduleButton(QPushButton& button, const JobSummary& job, const JobActions& actions) {
    const QString label = job.state == JobSummary::State::scheduled ? QStringLiteral("Change time\u2026")
                                                                    : QStringLiteral("Schedule\u2026");
    if (button.text() != label) button.setText(label);
    // The order matters: the model is reached through actions only once isValid has held.
    button.setEnabled(actions.isValid() && !actions.model().heldActionBusy(job.jobId));
    button.setAccessibleName(label + QLatin1Char(' ') + DisplayText::text(job.title));
    const QString identifier = QStringLiteral("transfer-") + qs(job.jobId) + QStringLiteral("-schedule");
    if (button.objectName() != identifier) button.setObjectName(identifier);
}

QToolButton* makeActionsButton(QWidget* parent, std::function<JobSummary()> job, MainWindow& window) {
    auto* button = new QToolButton(parent);
    button->setIcon(symbolIcon(u"ellipsis"));
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setFixedWidth(TransferControlMetrics::kActionsWidth);
    auto* menu = new QMenu(button);
    button->setMenu(menu);
    QPointer<MainWindow> target(&window);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, job = std::move(job), target] {
        // Without this, each opening would add its entries below those of the last one. If the
        // window is gone the menu stays empty.
        menu->clear();
        if (target) fillTransferJobMenu(*menu, job(), *target);
    });
    return button;
}

void updateActionsButton(QToolButton& button, const JobSummary& job) {
    const QString text = QStringLiteral("Actions for ") + DisplayText::text(job.title);
    // The tool tip and the accessible name are set together, so comparing one covers both.
    if (button.toolTip() != text) {
        button.setToolTip(text);
        button.setAccessibleName(text);
    }
    const QString identifier = QStringLiteral("transfer-") + qs(job.jobId) + QStringLiteral("-actions");
    if (button.objectName() != identifier) button.setObjectName(identifier);
}

}  // namespace tavro
