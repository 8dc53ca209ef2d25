/*
 * Reduces the library to small rows that hold indexes instead of whole jobs. One pass filters the
 * jobs and numbers categories and site groups as they are first met; the rows are then sorted if a
 * title order is set, and last the group numbers become places in the library's own group order.
 * The sort has to come before the groups list their rows, because they list positions in the shown
 * order.
 */
#include "app/window/shown_library.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "app/window/library_options.h"
#include "core/util/text.h"

namespace tavro {

ShownLibrary ShownLibrary::of(ModelJobList library, const LibraryFilter& filter) {
    ShownLibrary shown;
    const std::string needle = libraryNeedle(filter);
    const bool byTitle = filter.order != LibraryOrder::defaultOrder;
    std::vector<std::string> titles;  // of the shown rows, for a title order
    std::unordered_map<std::string, std::uint32_t> groupIndex;
    std::vector<JobSummary> groupRows;  // one row of each group, in the order found
    std::unordered_map<std::string, std::int32_t> categoryIndex;
    for (std::size_t i = 0; i < library.size(); ++i) {
        JobSummary job = library.copy(i);
        if (!libraryKeeps(filter, needle, job)) continue;
        Row row;
        row.index = static_cast<std::uint32_t>(i);
        row.subtitleRetry = job.needsSubtitleRetry();
        if (job.categoryId) {
            // Numbers each category id at its first use: ids a, b, a give 0, 1, 0.
            const auto [at, added] =
                categoryIndex.try_emplace(*job.categoryId, static_cast<std::int32_t>(shown.categoryIds.size()));
            if (added) shown.categoryIds.push_back(*job.categoryId);
            row.category = at->second;
        }
        const auto [at, added] =
            groupIndex.try_emplace(Completeness::siteGroup(job).id, static_cast<std::uint32_t>(groupRows.size()));
        row.group = at->second;
        if (byTitle) titles.push_back(job.title);
        // Moved from last, once title, category and group have been read.
        if (added) groupRows.push_back(std::move(job));
        shown.rows.push_back(row);
    }
    if (byTitle) {
        std::vector<std::size_t> order(shown.rows.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        const bool ascending = filter.order == LibraryOrder::titleAscending;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const int compared = text::compareNumeric(titles[a], titles[b]);
            // Descending turns the comparison round and not the list, so equal titles keep the
            // library's order both ways.
            return ascending ? compared < 0 : compared > 0;
        });
        std::vector<Row> sorted;
        sorted.reserve(order.size());
        for (const std::size_t i : order) sorted.push_back(shown.rows[i]);
        shown.rows = std::move(sorted);
    }
    // The groups' order is the library's own, asked of one row of each.
    std::vector<const JobSummary*> oneOfEach;
    oneOfEach.reserve(groupRows.size());
    for (const JobSummary& job : groupRows) oneOfEach.push_back(&job);
    std::vector<std::uint32_t> placeOf(groupRows.size());
    for (Completeness::SiteGroupRows& group : Completeness::groupedLibraryRows(oneOfEach)) {
        // The distance from the start of groupRows gives back the number a group had in the first
        // pass, so groupRows must not grow once the pointers are taken. If group 1 comes back
        // before group 0, placeOf is {1, 0}.
        placeOf[static_cast<std::size_t>(group.rows.front() - groupRows.data())] =
            static_cast<std::uint32_t>(shown.groups.size());
        shown.groups.push_back({std::move(group.group), {}});
    }
    for (std::size_t position = 0; position < shown.rows.size(); ++position) {
        Row& row = shown.rows[position];
        row.group = placeOf[row.group];
        shown.groups[row.group].rows.push_back(static_cast<std::uint32_t>(position));
    }
    shown.library = std::move(library);
    return shown;
}

// Takes a position in the shown rows, not a library index, and does not check its range. A
// negative category means none, and an id the workspace does not list gives false.
bool ShownLibrary::namesCategory(std::size_t position, const DownloadWorkspace& workspace) const {
    const std::int32_t category = rows[position].category;
    if (category < 0) return false;
    const std::string& id = categoryIds[static_cast<std::size_t>(category)];
    return std::any_of(workspace.categories.begin(), workspace.categories.end(),
                       [&](const DownloadCategory& entry) { return entry.id == id; });
}

}  // namespace tavro
