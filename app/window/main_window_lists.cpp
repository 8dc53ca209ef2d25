/*
 * Derives the rows and counts the tabs show from the job lists passed in, keeping nothing between
 * calls. isHeld alone splits the unfinished jobs, for both lists and for the counts, so the three
 * agree on the same input. For the library, the needle is made once, libraryKeeps tests each row
 * against it, and the rows left are sorted as pointers before libraryJobs copies them.
 */
#include "app/window/main_window_lists.h"

#include <algorithm>

#include "core/util/text.h"

namespace tavro {
namespace {

using text::lowercased;
using text::trimmed;

// The needle must be lower-cased already, as only the field is folded here. An absent field
// matches nothing.
bool contains(const std::optional<std::string>& field, const std::string& needle) {
    return field && lowercased(*field).find(needle) != std::string::npos;
}

}  // namespace

std::vector<JobSummary> admittedJobs(const std::vector<JobSummary>& activeJobs) {
    std::vector<JobSummary> out;
    std::copy_if(activeJobs.begin(), activeJobs.end(), std::back_inserter(out),
                 [](const JobSummary& job) { return !isHeld(job.state); });
    return out;
}

std::vector<JobSummary> savedJobs(const std::vector<JobSummary>& activeJobs) {
    std::vector<JobSummary> out;
    std::copy_if(activeJobs.begin(), activeJobs.end(), std::back_inserter(out),
                 [](const JobSummary& job) { return isHeld(job.state); });
    return out;
}

TransferCounts transferCounts(const std::vector<JobSummary>& activeJobs) {
    TransferCounts counts;
    for (const JobSummary& job : activeJobs) ++(isHeld(job.state) ? counts.saved : counts.admitted);
    return counts;
}

std::string libraryNeedle(const LibraryFilter& filter) { return lowercased(trimmed(filter.query)); }

// Does not read filter.query: the caller passes libraryNeedle of the same filter, so the search
// text is prepared once and not for each row.
bool libraryKeeps(const LibraryFilter& filter, const std::string& needle, const JobSummary& job) {
    if (!filter.category.keeps(job)) return false;
    if (!libraryKindKeeps(filter.kind, job)) return false;
    return needle.empty() || lowercased(job.title).find(needle) != std::string::npos ||
           contains(job.pageURL, needle) || contains(job.sourceURL, needle) || contains(job.path, needle);
}

std::vector<const JobSummary*> shownLibraryJobs(const std::vector<JobSummary>& jobs, const LibraryFilter& filter) {
    const std::string needle = libraryNeedle(filter);
    // The pointers lead into `jobs`, so they hold only while that vector lives and is not changed.
    std::vector<const JobSummary*> out;
    for (const JobSummary& job : jobs) {
        if (libraryKeeps(filter, needle, job)) out.push_back(&job);
    }
    if (filter.order != LibraryOrder::defaultOrder)
        Completeness::sortLibraryByTitle(out, filter.order == LibraryOrder::titleAscending);
    return out;
}

std::vector<JobSummary> libraryJobs(const std::vector<JobSummary>& jobs, const LibraryFilter& filter) {
    std::vector<JobSummary> out;
    for (const JobSummary* job : shownLibraryJobs(jobs, filter)) out.push_back(*job);
    return out;
}

std::vector<LibraryOutlineRow> libraryOutline(const std::vector<JobSummary>& jobs,
                                              const std::set<std::string>& expandedGroups) {
    std::vector<LibraryOutlineRow> rows;
    for (Completeness::SiteGroup& group : Completeness::groupedLibrary(jobs)) {
        const bool expanded = expandedGroups.contains(group.id);
        // Copied before the group is moved into its header row. An expanded group of two jobs
        // followed by a collapsed one of three gives four rows: header, job, job, header.
        std::vector<JobSummary> members = expanded ? group.jobs : std::vector<JobSummary>{};
        rows.push_back(LibraryOutlineRow::group(std::move(group)));
        for (JobSummary& job : members) rows.push_back(LibraryOutlineRow::job(std::move(job)));
    }
    return rows;
}

std::string_view transferSymbol(const JobSummary& job) {
    if (job.category == JobCategory::file) return "doc";
    std::optional<MediaOutput> output = job.output;
    // The capture is asked only when the job has no output of its own: an output without audio
    // gives "play.rectangle" even if the capture wants audio.
    if (!output && job.capture) output = job.capture->output;
    if (output && output->audio) return "waveform";
    return "play.rectangle";
}

}  // namespace tavro
