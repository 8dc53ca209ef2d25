// The lists the main window's tabs show and the small vocabularies behind
// them: the library's filters, search and orders, its grouped outline, the
// transfer symbol, the queue and category filters against a changed
// workspace, and the stored forms of the library's choices.

#include "app/window/main_window_lists.h"

#include <gtest/gtest.h>

#include "app/window/main_tab.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;

// Defaults to a finished, verified job with a file, so it stays out of the attention filter until
// a test changes a field. The id becomes part of the path, which the library search reads:
// row("file", ...) is also found by "file.mp4".
JobSummary row(const std::string& id, const std::string& title, State state = State::done) {
    JobSummary job = JobSummary::make(id, title, state);
    job.verified = true;
    job.path = "/home/user/Downloads/" + id + ".mp4";
    return job;
}

// Reduces a list to its job ids in order, so one comparison checks both which jobs are kept and
// how they are sorted.
std::vector<std::string> ids(const std::vector<JobSummary>& jobs) {
    std::vector<std::string> out;
    for (const auto& job : jobs) out.push_back(job.jobId);
    return out;
}

TEST(MainWindowListsTest, AdmittedAndSavedSplitTheActiveJobsInTheModelsOrder) {
    // The two kinds of state are interleaved on purpose. A split that sorted or regrouped the jobs
    // would not give run, queue, pause and wait, sched.
    const std::vector<JobSummary> active{row("run", "a", State::running), row("wait", "b", State::waiting),
                                         row("queue", "c", State::queued), row("sched", "d", State::scheduled),
                                         row("pause", "e", State::paused)};
    EXPECT_EQ(ids(admittedJobs(active)), (std::vector<std::string>{"run", "queue", "pause"}));
    EXPECT_EQ(ids(savedJobs(active)), (std::vector<std::string>{"wait", "sched"}));
}

TEST(MainWindowListsTest, TheLibraryFiltersByCategoryKindAndSearchThenOrders) {
    // These two jobs differ in the first letter of the message. Only the capitalised form asks for
    // attention, so the message is matched with its case, unlike the search text.
    JobSummary subtitles = row("subs", "Zeta");
    subtitles.message = "Subtitles unavailable for en.";
    JobSummary lowerSubtitles = row("lower", "Alpha");
    lowerSubtitles.message = "subtitles unavailable for en.";
    // Needs attention through its state alone; its verified flag is still true from row().
    JobSummary failed = row("failed", "Beta", State::error);
    JobSummary unverified = row("unverified", "Gamma");
    // Finished, but the check of the file said no. This puts a done job under attention.
    unverified.verified = false;
    JobSummary file = row("file", "Delta");
    // category is the kind of the download and categoryId the category it was filed under. This is
    // the one job with either set, so it alone answers the file filter and "cat-docs", and it
    // alone is missing from the uncategorized list.
    file.category = JobCategory::file;
    file.categoryId = "cat-docs";
    file.path = "/home/user/Downloads/REPORT-final.PDF";
    // Shares the title "Alpha" with the job "lower" and comes after it in the library, which gives
    // the ordering cases a tie to settle.
    JobSummary titled = row("same-2", "Alpha");
    titled.pageURL = "https://media.example/Watch?v=1";
    // Finished without its file: its badge asks for attention.
    JobSummary missing = row("missing", "Epsilon");
    missing.path.reset();
    missing.verified.reset();
    // This order matters: a filter without a title order must return it unchanged, and equal
    // titles fall back on it.
    const std::vector<JobSummary> library{subtitles, lowerSubtitles, failed, unverified, file, titled, missing};

    struct Case {
        const char* name;
        LibraryFilter filter;
        std::vector<std::string> expected;
    };
    // The filter's values are given in the order category, kind, search text, order, and those
    // left out keep their defaults. Ascending gives Alpha, Alpha, Beta, Delta, Epsilon, Gamma,
    // Zeta. Descending keeps "lower" before "same-2" as well, so it is a stable sort by falling
    // title and not the ascending list reversed.
    const std::vector<Case> cases{
        {"everything", {}, {"subs", "lower", "failed", "unverified", "file", "same-2", "missing"}},
        {"attention", {{}, LibraryKind::attention}, {"subs", "failed", "unverified", "missing"}},
        {"files", {{}, LibraryKind::file}, {"file"}},
        {"video", {{}, LibraryKind::video}, {"subs", "lower", "failed", "unverified", "same-2", "missing"}},
        {"named category", {DownloadCategoryFilter::named("cat-docs")}, {"file"}},
        {"uncategorized",
         {DownloadCategoryFilter::uncategorized()},
         {"subs", "lower", "failed", "unverified", "same-2", "missing"}},
        {"only white space",
         {{}, LibraryKind::all, " \n\t "},
         {"subs", "lower", "failed", "unverified", "file", "same-2", "missing"}},
        {"capitals find a lower-case path", {{}, LibraryKind::all, "  report-FINAL\n"}, {"file"}},
        {"the page link", {{}, LibraryKind::all, "watch?V=1"}, {"same-2"}},
        {"the title", {{}, LibraryKind::all, "GAM"}, {"unverified"}},
        {"ascending, equal titles keep their order",
         {{}, LibraryKind::all, "", LibraryOrder::titleAscending},
         {"lower", "same-2", "failed", "file", "missing", "unverified", "subs"}},
        {"descending", {{}, LibraryKind::video, "", LibraryOrder::titleDescending},
         {"subs", "unverified", "missing", "failed", "lower", "same-2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(libraryJobs(library, c.filter)), c.expected) << c.name;
}

TEST(MainWindowListsTest, ACollapsedGroupIsOneRowAndAnExpandedOneListsItsJobs) {
    // Jobs a and b share the host one.example and c has its own, so three jobs make two groups.
    // The test reads ids and order from groupedLibrary and does not assume which group comes
    // first.
    JobSummary a = row("a", "A");
    a.pageURL = "https://one.example/a";
    JobSummary b = row("b", "B");
    b.pageURL = "https://one.example/b";
    JobSummary c = row("c", "C");
    c.pageURL = "https://two.example/c";
    const std::vector<JobSummary> jobs{a, b, c};
    const auto groups = Completeness::groupedLibrary(jobs);
    ASSERT_EQ(groups.size(), 2u);

    // The second argument is the set of expanded group ids. An empty set leaves each group as its
    // heading alone: two rows for three jobs.
    const auto collapsed = libraryOutline(jobs, {});
    ASSERT_EQ(collapsed.size(), 2u);
    EXPECT_TRUE(collapsed[0].isGroup());
    EXPECT_EQ(collapsed[0].id(), "g:" + groups[0].id);

    // The set holds the bare group id, without the "g:" that a row's id carries.
    const auto expanded = libraryOutline(jobs, {groups[0].id});
    std::vector<std::string> rowIds;
    for (const auto& outlineRow : expanded) rowIds.push_back(outlineRow.id());
    // Expected order: the first group's heading, its jobs directly below it, then the second
    // heading, which stays collapsed. With one.example first this is g, j:a, j:b, g.
    std::vector<std::string> expected{"g:" + groups[0].id};
    for (const auto& job : groups[0].jobs) expected.push_back("j:" + job.jobId);
    expected.push_back("g:" + groups[1].id);
    EXPECT_EQ(rowIds, expected);

    // A group and a job with the same id never collide.
    Completeness::SiteGroup group;
    group.id = "same";
    // Both carry the id "same"; the prefixes make them "g:same" and "j:same".
    EXPECT_NE(LibraryOutlineRow::group(group).id(), LibraryOutlineRow::job(row("same", "x")).id());
}

TEST(MainWindowListsTest, TheTransferSymbolFollowsTheCategoryAndTheAudioChoice) {
    JobSummary file = row("f", "f");
    // The kind decides here, although the path from row() ends in .mp4.
    file.category = JobCategory::file;
    EXPECT_EQ(transferSymbol(file), "doc");
    JobSummary audio = row("a", "a");
    audio.output = MediaOutput{MediaOutput::Audio::mp3};
    EXPECT_EQ(transferSymbol(audio), "waveform");
    JobSummary savedAudio = row("s", "s");
    // For a job that still holds its capture, the audio choice sits in the capture's output while
    // the job's own output is unset. Both places have to be looked at.
    savedAudio.capture = CaptureJob{};
    savedAudio.capture->output = MediaOutput{MediaOutput::Audio::original};
    EXPECT_EQ(transferSymbol(savedAudio), "waveform");
    // With neither a file category nor an audio choice, the video symbol is what remains.
    EXPECT_EQ(transferSymbol(row("v", "v")), "play.rectangle");
}

TEST(MainWindowListsTest, FiltersOfARemovedQueueOrCategoryTurnToAllButARenameKeepsThem) {
    DownloadWorkspace workspace = DownloadWorkspace::empty();
    workspace.queues.push_back(NamedDownloadQueue{});
    workspace.queues.back().id = "q1";
    workspace.queues.back().name = "Night";
    workspace.categories.push_back(DownloadCategory{});
    workspace.categories.back().id = "c1";

    EXPECT_EQ(DownloadQueueFilter::named("q1").validIn(workspace), DownloadQueueFilter::named("q1"));
    // The copies are changed one at a time, so each expectation compares the same filter with a
    // single difference. The filter holds the queue's id, which a new name does not touch.
    DownloadWorkspace renamed = workspace;
    renamed.queues.back().name = "Evening";
    EXPECT_EQ(DownloadQueueFilter::named("q1").validIn(renamed), DownloadQueueFilter::named("q1"));
    DownloadWorkspace removed = workspace;
    removed.queues.clear();
    removed.categories.clear();
    EXPECT_EQ(DownloadQueueFilter::named("q1").validIn(removed), DownloadQueueFilter::all());
    // The default queue is not an entry of workspace.queues, so emptying that list leaves its
    // filter valid.
    EXPECT_EQ(DownloadQueueFilter::defaultQueue().validIn(removed), DownloadQueueFilter::defaultQueue());
    EXPECT_EQ(DownloadCategoryFilter::named("c1").validIn(workspace), DownloadCategoryFilter::named("c1"));
    EXPECT_EQ(DownloadCategoryFilter::named("c1").validIn(removed), DownloadCategoryFilter::all());

    JobSummary inQueue = row("x", "x", State::queued);
    // A job with a queue id belongs to that queue only; one without, as row() makes it, belongs to
    // the default queue.
    inQueue.queueId = "q1";
    EXPECT_TRUE(DownloadQueueFilter::named("q1").keeps(inQueue));
    EXPECT_FALSE(DownloadQueueFilter::defaultQueue().keeps(inQueue));
    EXPECT_TRUE(DownloadQueueFilter::defaultQueue().keeps(row("y", "y", State::queued)));
}

TEST(MainWindowListsTest, StoredFormsAreMatchedExactly) {
    // Layout and size are stored capitalised, order and kind in camel case. A wrong case gives no
    // value at all, so the choice of a default is left to the caller.
    EXPECT_EQ(fromRawValue<LibraryLayout>("Grid"), LibraryLayout::grid);
    EXPECT_EQ(fromRawValue<LibraryLayout>("grid"), std::nullopt);
    EXPECT_EQ(fromRawValue<LibraryThumbnailSize>("Small"), LibraryThumbnailSize::small);
    EXPECT_EQ(fromRawValue<LibraryThumbnailSize>("Huge"), std::nullopt);
    EXPECT_EQ(fromRawValue<LibraryOrder>("titleAscending"), LibraryOrder::titleAscending);
    EXPECT_EQ(fromRawValue<LibraryKind>("attention"), LibraryKind::attention);
    EXPECT_EQ(fromRawValue<LibraryKind>("Attention"), std::nullopt);
    // Turns each tab into its stored form and back, so a tab added to the list without a matching
    // parse fails here.
    for (const MainTab tab : allMainTabs) EXPECT_EQ(mainTabFromRawValue(rawValue(tab)), tab);
    EXPECT_EQ(mainTabTitle(MainTab::downloading), "Downloads");
    EXPECT_EQ(mainTabSymbol(MainTab::library), "square.grid.2x2");
}

}  // namespace
}  // namespace tavro
