/*
 * Gathers library rows into one group per site and sorts them by title. siteGroup() picks the
 * group, groupedLibraryRows() collects row pointers under its id and settles the order of the
 * groups, and groupedLibrary() turns those pointers into copies. The pointer forms own no rows, so
 * the list behind them must stay alive and in place while their results are used.
 */
#include "core/model/library_grouping.h"

#include <algorithm>
#include <array>
#include <map>

#include "core/model/library_key.h"
#include "core/util/text.h"
#include "core/util/url.h"

namespace tavro::Completeness {

namespace {

// These groups come first, in this order. The ids must match those siteGroup() returns, or the
// site is sorted among the plain hosts.
constexpr std::array<std::string_view, 4> leadingGroups{"youtube", "instagram", "tiktok", "x"};

SiteGroup group(std::string id, std::string title, std::string image) {
    return SiteGroup{std::move(id), std::move(title), std::move(image), {}};
}

}  // namespace

SiteGroup siteGroup(const JobSummary& summary) {
    if (summary.category == JobCategory::file) return group("file", "Files", "doc");
    // The source link stands in only when the page link is absent.
    const std::string link = summary.pageURL ? *summary.pageURL : summary.sourceURL.value_or("");
    const std::string key = libraryKey(link);
    if (key.starts_with("youtube:")) return group("youtube", "YouTube", "play.rectangle");
    if (key.starts_with("x:")) return group("x", "X", "at");
    if (key.starts_with("instagram:")) return group("instagram", "Instagram", "camera");
    if (key.starts_with("tiktok:")) return group("tiktok", "TikTok", "music.note");
    auto url = Url::parse(link);
    if (url && url->host && !url->host->empty()) {
        std::string host = text::lowercased(*url->host);
        if (host.starts_with("www.")) host.erase(0, 4);
        return group(host, host, "globe");
    }
    return group("other", "Other", "folder");
}

std::vector<SiteGroupRows> groupedLibraryRows(const std::vector<const JobSummary*>& jobs) {
    std::map<std::string, SiteGroupRows> groups;
    for (const JobSummary* job : jobs) {
        SiteGroup found = siteGroup(*job);
        std::string id = found.id;  // the key must not be read from what is moved into the value
        // If the id is already present, the first row's group stays and only the pointer is added,
        // so rows keep their input order.
        auto [it, inserted] = groups.try_emplace(std::move(id), SiteGroupRows{std::move(found), {}});
        it->second.rows.push_back(job);
    }
    std::vector<SiteGroupRows> ordered;
    ordered.reserve(groups.size());
    // Erasing each group once taken leaves only the unplaced ones for the later steps.
    auto take = [&](std::string_view id) {
        auto it = groups.find(std::string(id));
        if (it == groups.end()) return;
        ordered.push_back(std::move(it->second));
        groups.erase(it);
    };
    for (auto id : leadingGroups) take(id);
    std::optional<SiteGroupRows> files;
    std::optional<SiteGroupRows> other;
    // Both are set aside so the loop below does not sort them among the hosts. Groups for b.com,
    // file, x, other and a.com come out as x, a.com, b.com, file, other.
    if (auto it = groups.find("file"); it != groups.end()) files = std::move(it->second), groups.erase(it);
    if (auto it = groups.find("other"); it != groups.end()) other = std::move(it->second), groups.erase(it);
    for (auto& [id, site] : groups) ordered.push_back(std::move(site));  // std::map: ascending byte order
    if (files) ordered.push_back(std::move(*files));
    if (other) ordered.push_back(std::move(*other));
    return ordered;
}

std::vector<SiteGroup> groupedLibrary(const std::vector<JobSummary>& jobs) {
    std::vector<const JobSummary*> rows;
    rows.reserve(jobs.size());
    for (const JobSummary& job : jobs) rows.push_back(&job);
    std::vector<SiteGroup> groups;
    for (SiteGroupRows& grouped : groupedLibraryRows(rows)) {
        grouped.group.jobs.reserve(grouped.rows.size());
        for (const JobSummary* job : grouped.rows) grouped.group.jobs.push_back(*job);
        groups.push_back(std::move(grouped.group));
    }
    return groups;
}

void sortLibraryByTitle(std::vector<const JobSummary*>& jobs, bool ascending) {
    // Equal titles keep their earlier order in both directions, so descending is not simply
    // ascending reversed.
    std::stable_sort(jobs.begin(), jobs.end(), [ascending](const JobSummary* a, const JobSummary* b) {
        const int order = text::compareNumeric(a->title, b->title);
        return ascending ? order < 0 : order > 0;
    });
}

std::vector<JobSummary> titleSortedLibrary(std::vector<JobSummary> jobs, bool ascending) {
    std::vector<const JobSummary*> rows;
    rows.reserve(jobs.size());
    for (const JobSummary& job : jobs) rows.push_back(&job);
    sortLibraryByTitle(rows, ascending);
    std::vector<JobSummary> sorted;
    sorted.reserve(jobs.size());
    // The pointer's distance from the start is the index of the row, 2 for the third one. Each row
    // is pointed to once, so none is moved twice, and moving waits until sorting has finished
    // reading the titles.
    for (const JobSummary* job : rows) sorted.push_back(std::move(jobs[static_cast<std::size_t>(job - jobs.data())]));
    return sorted;
}

}  // namespace tavro::Completeness
