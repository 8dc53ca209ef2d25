/*
 * Decides whether a job passes a queue or category filter, and resets a named filter whose target
 * has gone. Both filters share one matching rule and differ only in the job field and workspace
 * list they read.
 */
#include "app/window/workspace_filters.h"

#include <algorithm>

namespace tavro {
namespace {

// An empty optional never equals a string, so a job without a value fails a named filter. With
// both flags false, as for the all case, each job passes.
bool keepsId(bool named, bool none, const std::string& id, const std::optional<std::string>& value) {
    if (named) return value == id;
    if (none) return !value.has_value();
    return true;
}

}  // namespace

bool DownloadQueueFilter::keeps(const JobSummary& job) const {
    return keepsId(kind == Case::named, kind == Case::defaultQueue, id, job.queueId);
}

DownloadQueueFilter DownloadQueueFilter::validIn(const DownloadWorkspace& workspace) const {
    // Only a named filter depends on the workspace's list. This filter is not modified, so the
    // caller has to keep the returned one.
    if (kind != Case::named) return *this;
    const bool known = std::any_of(workspace.queues.begin(), workspace.queues.end(),
                                   [&](const NamedDownloadQueue& queue) { return queue.id == id; });
    return known ? *this : all();
}

bool DownloadCategoryFilter::keeps(const JobSummary& job) const {
    return keepsId(kind == Case::named, kind == Case::uncategorized, id, job.categoryId);
}

DownloadCategoryFilter DownloadCategoryFilter::validIn(const DownloadWorkspace& workspace) const {
    if (kind != Case::named) return *this;
    const bool known = std::any_of(workspace.categories.begin(), workspace.categories.end(),
                                   [&](const DownloadCategory& category) { return category.id == id; });
    return known ? *this : all();
}

}  // namespace tavro
