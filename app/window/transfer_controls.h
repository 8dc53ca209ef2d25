#pragma once
// The small per-job controls that a transfer row and the inspector share:
// the primary action button, the schedule button, the speed picker and the
// actions menu button. Each is made once and then brought up to date with
// the job in place (update*), so a progress tick changes texts and
// enablement only.

#include <QComboBox>
#include <QPushButton>
#include <QToolButton>

#include <functional>

#include "app/window/job_actions.h"
#include "core/model/job_summary.h"

namespace tavro {

class MainWindow;

namespace TransferControlMetrics {
inline constexpr int kSpeedWidth = 90;
inline constexpr int kScheduleWidth = 120;
inline constexpr int kPrimaryWidth = 67;
inline constexpr int kHeldPrimaryWidth = 84;
inline constexpr int kActionsWidth = 34;
}  // namespace TransferControlMetrics

// The speed picker's options in order: "Default", "Low", "Medium", "High",
// "Unlimited".
QComboBox* makeSpeedPicker(QWidget* parent);
void updateSpeedPicker(QComboBox& picker, const JobSummary& job);
// Writing the picker: the model is asked to change the job's speed; the
// picker shows the new preset once the job comes back with it.
void connectSpeedPicker(QComboBox& picker, std::function<JobSummary()> job, MainWindow& window);

// Shows the job's primary action (hidden for a finished job) with its
// enablement, help text, hint and identifier.
void updatePrimaryButton(QPushButton& button, const JobSummary& job, const JobActions& actions);
// "Schedule…" or "Change time…", disabled while a start or time change of
// the job is in flight.
void updateScheduleButton(QPushButton& button, const JobSummary& job, const JobActions& actions);

// The "ellipsis" button whose menu is the transfer job menu, filled from
// `job()` each time it opens.
QToolButton* makeActionsButton(QWidget* parent, std::function<JobSummary()> job, MainWindow& window);
void updateActionsButton(QToolButton& button, const JobSummary& job);

}  // namespace tavro
