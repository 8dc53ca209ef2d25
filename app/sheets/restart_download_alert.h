#pragma once
// The confirmation before a paused download starts again from the
// beginning. Shared by the job properties sheet and the main window, so the
// two ask the same question in the same words.

#include <QMessageBox>
#include <functional>

#include "core/model/job_summary.h"

namespace tavro {

namespace RestartAlertTexts {
inline constexpr char title[] = "Restart download?";
inline constexpr char confirm[] = "Restart download";
inline constexpr char keep[] = "Keep paused";
}  // namespace RestartAlertTexts

// A window-modal alert over `parent`, not yet shown and owned by the
// caller; `action` runs when the user confirms. "Keep paused" (also Escape)
// only closes it.
QMessageBox* restartDownloadAlert(QWidget* parent, const JobSummary& job, std::function<void()> action);

}  // namespace tavro
