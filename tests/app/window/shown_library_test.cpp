// The Library tab's rows as positions in the model's library: the same rows,
// order and site groups as the filters and the grouping give for the rows
// themselves, each row read once by the pass and kept by nothing.

#include "app/window/shown_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/counted_rows.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;

// Each row is marked verified whatever its state, so even the row with State::error carries that
// flag. The path comes from the id, so "talk" gives /home/user/Downloads/talk.mp4, and an empty
// page leaves pageURL as make() set it.
JobSummary shownRow(const std::string& id, const std::string& title, const std::string& page,
                    State state = State::done) {
    JobSummary job = JobSummary::make(id, title, state);
    job.verified = true;
    job.path = "/home/user/Downloads/" + id + ".mp4";
    if (!page.empty()) job.pageURL = page;
    return job;
}

// Seven rows whose titles are out of alphabetical order, so a title order has to move them. "talk
// 10" and "Talk 9" differ in both case and number, two rows have no page, and one row is in an
// error state.
std::vector<JobSummary> shownLibraryRows() {
    JobSummary subtitles = shownRow("subs", "Zeta", "https://www.youtube.com/watch?v=abc");
    subtitles.message = "Subtitles unavailable for en.";
    subtitles.categoryId = "cat-talks";
    JobSummary file = shownRow("file", "Delta", "");
    file.category = JobCategory::file;
    file.sourceURL = "https://cdn.example.net/files/report.zip";
    file.categoryId = "cat-docs";
    // Its category is the one that the workspace in the second test leaves out.
    JobSummary gone = shownRow("gone", "Alpha", "https://news.example.org/video/2");
    gone.categoryId = "cat-removed";
    return {subtitles,
            shownRow("talk", "talk 10", "https://talks.example.com/watch/1"),
            shownRow("failed", "Beta", "https://www.youtube.com/watch?v=def", State::error),
            file,
            shownRow("talk2", "Talk 9", "https://talks.example.com/watch/2"),
            gone,
            shownRow("bare", "Gamma", "")};
}

TEST(ShownLibraryTest, ShowsTheRowsOrderAndGroupsOfTheFiltersWithEachRowReadOnce) {
    const std::vector<JobSummary> rows = shownLibraryRows();
    // The library as the model holds it: every row but the first of the
    // picture, which stands for an unfinished one.
    std::vector<JobSummary> pictured{shownRow("running", "R", "", State::running)};
    // The extra row in front shifts the positions: rows[i] sits at pictured[i + 1], and the
    // positions run from 1 to 7. Code that took an index in the shown list for a position in the
    // model would therefore name the wrong job.
    pictured.insert(pictured.end(), rows.begin(), rows.end());
    std::vector<std::uint32_t> positions;
    for (std::uint32_t i = 1; i < pictured.size(); ++i) positions.push_back(i);

    const std::vector<std::pair<const char*, LibraryFilter>> filters{
        {"everything", {}},
        {"attention", {{}, LibraryKind::attention}},
        {"files", {{}, LibraryKind::file}},
        {"a named category", {DownloadCategoryFilter::named("cat-docs")}},
        {"uncategorized", {DownloadCategoryFilter::uncategorized()}},
        {"a search", {{}, LibraryKind::all, " TALK"}},
        {"nothing found", {{}, LibraryKind::all, "no such words"}},
        {"ascending titles", {{}, LibraryKind::all, "", LibraryOrder::titleAscending}},
        {"descending titles", {{}, LibraryKind::video, "", LibraryOrder::titleDescending}},
    };
    for (const auto& [name, filter] : filters) {
        // A new list for each filter starts the count afresh.
        const testkit::CountedList picture(pictured);
        const ShownLibrary shown = ShownLibrary::of(ModelJobList(picture.list, positions), filter);
        // Checked before any jobId() call, so the count covers the building alone. It is 7 for
        // every filter, even the one that finds nothing, and reading the unfinished row as well
        // would make it 8.
        EXPECT_EQ(picture.unpacked(), static_cast<int>(rows.size())) << name;

        const std::vector<const JobSummary*> expected = shownLibraryJobs(rows, filter);
        std::vector<std::string> expectedIds, shownIds;
        for (const JobSummary* job : expected) expectedIds.push_back(job->jobId);
        for (std::size_t i = 0; i < shown.size(); ++i) shownIds.push_back(shown.jobId(i));
        EXPECT_EQ(shownIds, expectedIds) << name;

        const auto groups = Completeness::groupedLibraryRows(expected);
        // The loop below indexes shown.groups by g, so a differing count has to end the test here.
        ASSERT_EQ(shown.groups.size(), groups.size()) << name;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            EXPECT_EQ(shown.groups[g].group, groups[g].group) << name;
            std::vector<std::string> members, expectedMembers;
            // These positions index the shown list, not the model's library, which is why they go
            // straight to jobId() and rows.
            for (const std::uint32_t position : shown.groups[g].rows) {
                members.push_back(shown.jobId(position));
                // The link must hold both ways: a group lists its rows, and each of those rows
                // holds the index of that group.
                EXPECT_EQ(shown.rows[position].group, g) << name;
            }
            for (const JobSummary* job : groups[g].rows) expectedMembers.push_back(job->jobId);
            EXPECT_EQ(members, expectedMembers) << name << ", group " << groups[g].group.id;
        }
    }
}

TEST(ShownLibraryTest, KnowsWhatEachRowsHeightDependsOnWithoutItsRow) {
    const std::vector<JobSummary> rows = shownLibraryRows();
    const ShownLibrary shown = ShownLibrary::of(ModelJobList(rows), {});
    DownloadWorkspace workspace = DownloadWorkspace::empty();
    // Only two categories are added, so "cat-removed" stays unknown to the workspace.
    for (const auto& [id, name] : {std::pair{"cat-docs", "Documents"}, std::pair{"cat-talks", "Talks"}}) {
        DownloadCategory category;
        category.id = id;
        category.name = name;
        workspace.categories.push_back(category);
    }
    ASSERT_EQ(shown.size(), rows.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // The expected values come from the job at the same shown index, not from rows[i], so the
        // check doesn't depend on the order the default filter gives.
        const JobSummary job = shown.job(i);
        // True for "subs" and "file" only; "gone" has a category id but must still count as
        // unnamed.
        const bool named = job.categoryId == "cat-docs" || job.categoryId == "cat-talks";
        EXPECT_EQ(shown.namesCategory(i, workspace), named) << job.jobId << ": a removed category names none";
        EXPECT_EQ(shown.rows[i].subtitleRetry, job.needsSubtitleRetry()) << job.jobId;
    }
}

}  // namespace
}  // namespace tavro
