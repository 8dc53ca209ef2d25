#pragma once
// The menus through which a user acts on one job or on the marked jobs of
// the main window. Each fill function adds its items to a menu that the
// caller owns, from the job as it is at that moment, so a menu filled when
// it opens follows the job's latest state and the model's busy marks. The
// items keep a copy of the job and reach the window through JobActions, so
// an item chosen after the window has gone does nothing.
//
// The library's rows and cards use fillJobContextMenu alone; a transfer
// row's menu is fillTransferJobMenu (the job's items, a divider, its
// transfer operations).

#include <QMenu>
#include <QString>

#include <vector>

#include "core/model/job_summary.h"

namespace tavro {

class MainWindow;

namespace OrganizationMenuLimits {
inline constexpr std::size_t maxMarked = 100;
}  // namespace OrganizationMenuLimits

// Properties, organisation, webpage and links, play, trim, reveal,
// redownload and removal.
void fillJobContextMenu(QMenu& menu, const JobSummary& job, MainWindow& window);
// The primary action, restart, start time, destination, saved and queue
// order, cancel.
void fillTransferOperations(QMenu& menu, const JobSummary& job, MainWindow& window);
void fillTransferJobMenu(QMenu& menu, const JobSummary& job, MainWindow& window);

// The Organize menu over the marked jobs; `allowQueueAssignment` is true in
// the transfer lists (whose marks "Clear marks" empties) and false in the
// library (whose marks it empties instead).
void fillOrganizationMenu(QMenu& menu, const std::vector<JobSummary>& marked, bool allowQueueAssignment,
                          MainWindow& window);
QString organizationMenuTitle();
QString organizationMenuSymbol();

}  // namespace tavro
