#pragma once
// How the main window orders and groups the library: by site, with the four
// known video services first, and by title as a file browser sorts names.

#include <string>
#include <vector>

#include "core/model/job_summary.h"

namespace tavro::Completeness {

struct SiteGroup {
    std::string id;
    std::string title;
    std::string systemImage;  // the name of the symbol image shown beside the title
    std::vector<JobSummary> jobs;

    bool operator==(const SiteGroup&) const = default;
};

// The group a row falls into (its `jobs` left empty).
SiteGroup siteGroup(const JobSummary& summary);

// The rows grouped by site, each group in input order: the video services
// first, then other sites by id, then files, then rows without a site.
std::vector<SiteGroup> groupedLibrary(const std::vector<JobSummary>& jobs);

// The same groups for rows that stay where they are (a large library is
// grouped without a copy of it): each group (its `jobs` left empty) with
// its rows, in input order.
struct SiteGroupRows {
    SiteGroup group;
    std::vector<const JobSummary*> rows;
};
std::vector<SiteGroupRows> groupedLibraryRows(const std::vector<const JobSummary*>& jobs);

// Rows sorted by title, case-insensitively and with numbers by value; equal
// titles keep their order.
std::vector<JobSummary> titleSortedLibrary(std::vector<JobSummary> jobs, bool ascending);
// The same order for rows that stay where they are.
void sortLibraryByTitle(std::vector<const JobSummary*>& jobs, bool ascending);

}  // namespace tavro::Completeness
