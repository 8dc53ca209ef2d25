#pragma once
// The queue filter of the two transfer lists and the category filter of the
// library: every job, the jobs without a queue (category), or the jobs of
// one named queue (category), matched by id.

#include <optional>
#include <string>
#include <vector>

#include "core/model/download_workspace.h"
#include "core/model/job_summary.h"

namespace tavro {

struct DownloadQueueFilter {
    enum class Case { all, defaultQueue, named };
    Case kind = Case::all;
    std::string id;  // only for named

    static DownloadQueueFilter all() { return {}; }
    static DownloadQueueFilter defaultQueue() { return {Case::defaultQueue, {}}; }
    static DownloadQueueFilter named(std::string id) { return {Case::named, std::move(id)}; }

    bool keeps(const JobSummary& job) const;
    // A named filter whose queue the workspace no longer has turns to all.
    DownloadQueueFilter validIn(const DownloadWorkspace& workspace) const;
    bool operator==(const DownloadQueueFilter&) const = default;
};

struct DownloadCategoryFilter {
    enum class Case { all, uncategorized, named };
    Case kind = Case::all;
    std::string id;  // only for named

    static DownloadCategoryFilter all() { return {}; }
    static DownloadCategoryFilter uncategorized() { return {Case::uncategorized, {}}; }
    static DownloadCategoryFilter named(std::string id) { return {Case::named, std::move(id)}; }

    bool keeps(const JobSummary& job) const;
    DownloadCategoryFilter validIn(const DownloadWorkspace& workspace) const;
    bool operator==(const DownloadCategoryFilter&) const = default;
};

}  // namespace tavro
