#include "core/model/library_grouping.h"

#include <algorithm>
#include <array>
#include <map>

#include "core/model/library_key.h"
#include "core/util/text.h"
#include "core/util/url.h"

namespace tavro::Completeness {

namespace {

constexpr std::array<std::string_view, 4> leadingGroups{"youtube", "instagram", "tiktok", "x"};

SiteGroup group(std::string id, std::string title, std::string image) {
    return SiteGroup{std::move(id), std::move(title), std::move(image), {}};
}

}  // namespace

SiteGroup siteGroup(const JobSummary& summary) {
    if (summary.category == JobCategory::file) return group("file", "Files", "doc");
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

std::vector<SiteGroup> groupedLibrary(const std::vector<JobSummary>& jobs) {
    std::map<std::string, SiteGroup> groups;
    for (const auto& job : jobs) {
        SiteGroup found = siteGroup(job);
        auto [it, inserted] = groups.try_emplace(found.id, std::move(found));
        it->second.jobs.push_back(job);
    }
    std::vector<SiteGroup> ordered;
    ordered.reserve(groups.size());
    auto take = [&](std::string_view id) {
        auto it = groups.find(std::string(id));
        if (it == groups.end()) return;
        ordered.push_back(std::move(it->second));
        groups.erase(it);
    };
    for (auto id : leadingGroups) take(id);
    std::optional<SiteGroup> files;
    std::optional<SiteGroup> other;
    if (auto it = groups.find("file"); it != groups.end()) files = std::move(it->second), groups.erase(it);
    if (auto it = groups.find("other"); it != groups.end()) other = std::move(it->second), groups.erase(it);
    for (auto& [id, site] : groups) ordered.push_back(std::move(site));  // std::map: ascending byte order
    if (files) ordered.push_back(std::move(*files));
    if (other) ordered.push_back(std::move(*other));
    return ordered;
}

std::vector<JobSummary> titleSortedLibrary(std::vector<JobSummary> jobs, bool ascending) {
    std::stable_sort(jobs.begin(), jobs.end(), [ascending](const JobSummary& a, const JobSummary& b) {
        const int order = text::compareNumeric(a.title, b.title);
        return ascending ? order < 0 : order > 0;
    });
    return jobs;
}

}  // namespace tavro::Completeness
