#pragma once
// The job lists the main window's tabs show, derived from the model's lists
// and the window's state. Pure, so they are cheap to test and to recompute
// on every model change.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/library_options.h"
#include "app/window/workspace_filters.h"
#include "core/model/job_summary.h"

namespace tavro {

// The model's unfinished jobs without the held ones (saved, scheduled), in
// the model's order.
std::vector<JobSummary> admittedJobs(const std::vector<JobSummary>& activeJobs);
// The held ones alone, in the model's order.
std::vector<JobSummary> savedJobs(const std::vector<JobSummary>& activeJobs);
// How many of each there are, counted without a copy (the window's titles
// and footer show them on every change of the model).
struct TransferCounts {
    std::size_t admitted = 0;
    std::size_t saved = 0;
};
TransferCounts transferCounts(const std::vector<JobSummary>& activeJobs);

struct LibraryFilter {
    DownloadCategoryFilter category;
    LibraryKind kind = LibraryKind::all;
    std::string query;
    LibraryOrder order = LibraryOrder::defaultOrder;
};

// The library as the tab shows it: the category filter, then the kind,
// then the search (trimmed and lower-cased; found in the title, the page
// link, the source link or the file path, each lower-cased), then the
// order (title orders keep equal titles in the model's order).
std::vector<JobSummary> libraryJobs(const std::vector<JobSummary>& libraryJobs, const LibraryFilter& filter);
// The filter's search text as the rows are searched for it (trimmed and
// lower-cased), and whether the tab shows `job` under the filter (all of
// it but the order).
std::string libraryNeedle(const LibraryFilter& filter);
bool libraryKeeps(const LibraryFilter& filter, const std::string& needle, const JobSummary& job);
// The same over the rows in place, without copying them (what a library of
// tens of thousands of entries derives when it or the filters change).
std::vector<const JobSummary*> shownLibraryJobs(const std::vector<JobSummary>& libraryJobs,
                                                const LibraryFilter& filter);

// One header row per site group, followed by the group's jobs only while the
// group is expanded.
std::vector<LibraryOutlineRow> libraryOutline(const std::vector<JobSummary>& jobs,
                                              const std::set<std::string>& expandedGroups);

// The symbol of a job in the lists: "doc" for a file, "waveform" when its
// output (or its saved capture's) asks for audio, "play.rectangle" else.
std::string_view transferSymbol(const JobSummary& job);

}  // namespace tavro
