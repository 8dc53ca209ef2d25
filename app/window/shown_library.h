#pragma once
// The library as the Library tab shows it, worked out from the model's
// library without keeping a copy of any row: the positions of the shown
// rows in the model's list (filtered and ordered as shownLibraryJobs says),
// the site group of each, and the little each row's height depends on.
// One pass reads every row once and lets it go again, so a library of tens
// of thousands of rows costs a few bytes a shown row; the rows and cards
// that come into view read their own rows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/model/model_job_list.h"
#include "app/window/main_window_lists.h"
#include "core/model/download_workspace.h"
#include "core/model/library_grouping.h"

namespace tavro {

struct ShownLibrary {
    struct Row {
        std::uint32_t index = 0;  // in `library`
        std::uint32_t group = 0;  // in `groups`
        std::int32_t category = -1;  // in `categoryIds`; none without a category id
        bool subtitleRetry = false;
    };
    struct Group {
        Completeness::SiteGroup group;  // its `jobs` left empty
        std::vector<std::uint32_t> rows;  // positions in `rows`, in the shown order
    };

    ModelJobList library;  // held, so the positions stay good
    std::vector<Row> rows;
    std::vector<Group> groups;  // in the library's group order
    std::vector<std::string> categoryIds;

    static ShownLibrary of(ModelJobList library, const LibraryFilter& filter);

    std::size_t size() const { return rows.size(); }
    bool empty() const { return rows.empty(); }
    // The shown row at `position`, unpacked afresh.
    JobSummary job(std::size_t position) const { return library.copy(rows[position].index); }
    std::string jobId(std::size_t position) const { return library.jobId(rows[position].index); }
    // Whether the row's category id names a category of `workspace` (the row
    // and the card then show its name).
    bool namesCategory(std::size_t position, const DownloadWorkspace& workspace) const;
};

}  // namespace tavro
