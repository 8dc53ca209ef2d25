#pragma once
// The texts and derived lists of the transfer workspace: which unfinished
// jobs a list shows and in what order, and the lines that describe one job
// in its row and in the inspector. Pure functions of the job, the
// workspace and the model's answers, so the views can call them on every
// change and the tests can call them without a window.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/library_options.h"
#include "app/window/workspace_filters.h"
#include "core/model/download_workspace.h"
#include "core/model/job_summary.h"

namespace tavro {

namespace TransferTexts {
inline constexpr std::string_view separator = " \u00B7 ";
inline constexpr std::string_view sourceUnavailable = "Source unavailable";
inline constexpr std::string_view needsRefreshing = "This link needs refreshing.";
inline constexpr std::string_view waitingForSlot = "Queued \u00B7 Waiting for a slot";
inline constexpr std::string_view scheduledNote = "Tavro must be running at the chosen time.";
inline constexpr std::string_view selectionChanged =
    "The selection changed. Check the current downloads before reviewing.";
}  // namespace TransferTexts

// The jobs a list shows: those whose title, or else whose redacted page
// link, contains the trimmed query without regard to case (all of them for
// an empty query), in the model's order or by title (equal titles keep the
// model's order).
std::vector<JobSummary> displayedTransfers(const std::vector<JobSummary>& jobs, std::string_view query,
                                           LibraryOrder order);

// The queue filter, then displayedTransfers.
std::vector<JobSummary> shownTransfers(const std::vector<JobSummary>& jobs, const DownloadQueueFilter& filter,
                                       std::string_view query, LibraryOrder order);
// The same over the jobs in place, without copying them (what a list of
// hundreds of rows derives on every progress tick).
std::vector<const JobSummary*> shownTransfers(const std::vector<const JobSummary*>& jobs,
                                              const DownloadQueueFilter& filter, std::string_view query,
                                              LibraryOrder order);

// "example.com · Video · up to 720p · Night queue (stopped) · Clips": the
// page's host (or "Source unavailable"), the output, and the queue and
// category the workspace still has.
std::string transferSourceAndOutput(const JobSummary& job, const DownloadWorkspace& workspace);

// Why a held job's Start is refused: the workspace's block, else "This link
// needs refreshing." for a link that needs fresh credentials; absent when
// it may start.
std::optional<std::string> heldStartBlock(const JobSummary& job, const std::optional<std::string>& workspaceBlock);

// The row's status line; `startBlock` is the workspace's block for the job
// and `timeZone` the zone a start time is shown in.
std::string transferStatus(const JobSummary& job, const std::optional<std::string>& startBlock,
                           std::string_view timeZone);

// The inspector's status: the progress label, or "Scheduled · " and the
// start time for a job that has one.
std::string inspectorStatus(const JobSummary& job, std::string_view timeZone);

// The desktop's time zone as it is now ("Europe/Berlin"; "UTC" when
// unknown), so a changed system setting shows at once.
std::string currentTimeZoneId();

}  // namespace tavro
