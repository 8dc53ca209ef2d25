// The saved-downloads review model: which held rows can take an action, how
// rows that were started, changed or reordered meanwhile are caught before
// anything is handed out, and the one-by-one and group hand-outs.

#include <gtest/gtest.h>

#include "core/planning/saved_download_batch.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;
using Action = SavedDownloadBatch::Action;
using Case = SavedDownloadBatch::Row::State::Case;
using Ids = std::vector<std::string>;

JobSummary heldRow(const std::string& id, State state = State::waiting) {
    CaptureJob capture;
    capture.jobId = id;
    capture.pageUrl = "https://video.example/watch?v=" + id;
    capture.pageTitle = "Clip " + id;
    capture.source.url = "https://cdn.example/" + id + ".mp4";
    capture.speedPreset = SpeedPreset::low;
    JobSummary row = JobSummary::make(id, capture.pageTitle, state, capture);
    row.pageURL = capture.pageUrl;
    row.sourceURL = capture.source.url;
    return row;
}

std::string stateText(const SavedDownloadBatch::Row& row) {
    switch (row.state.kind) {
    case Case::ready: return "ready";
    case Case::submitting: return "submitting";
    case Case::accepted: return "accepted";
    case Case::rejected: return "rejected: " + row.state.message;
    case Case::unavailable: return row.state.message;
    }
    return "";
}

std::vector<std::string> states(const SavedDownloadBatch& batch) {
    std::vector<std::string> out;
    for (const auto& row : batch.rows()) out.push_back(row.id() + "=" + stateText(row));
    return out;
}

TEST(SavedDownloadBatchTest, ConstructionTakesOnlyHeldRowsWithinItsLimit) {
    const auto thrown = [](const std::vector<JobSummary>& jobs) -> std::optional<SavedDownloadBatch::ValidationError> {
        try {
            SavedDownloadBatch(jobs, Action::start);
        } catch (SavedDownloadBatch::ValidationError error) {
            return error;
        }
        return std::nullopt;
    };
    JobSummary done = heldRow("d", State::done);
    EXPECT_EQ(thrown({done, heldRow("q", State::queued)}), SavedDownloadBatch::ValidationError::empty);
    std::vector<JobSummary> held;
    for (int i = 0; i < 32; ++i) held.push_back(heldRow("w" + std::to_string(i), i % 2 ? State::scheduled : State::waiting));
    EXPECT_EQ(thrown(held), std::nullopt);
    held.push_back(heldRow("w32"));
    EXPECT_EQ(thrown(held), SavedDownloadBatch::ValidationError::tooManyJobs);
    EXPECT_EQ(thrown({heldRow("a"), done, heldRow("a", State::scheduled)}),
              SavedDownloadBatch::ValidationError::duplicateIdentity);

    const SavedDownloadBatch batch({heldRow("a"), done, heldRow("b", State::scheduled)}, Action::cancel);
    EXPECT_EQ(batch.expectedOrder(), (Ids{"a", "b"}));
}

TEST(SavedDownloadBatchTest, EachActionMarksTheRowsThatCannotTakeIt) {
    JobSummary plain = heldRow("plain");
    JobSummary refresh = heldRow("refresh");
    refresh.waitingNeedsSourceRefresh = true;
    JobSummary noLink = heldRow("noLink");
    noLink.pageURL.reset();
    noLink.sourceURL.reset();
    const std::vector<JobSummary> jobs = {plain, refresh, noLink};
    const std::string needsRefresh(SavedDownloadBatchMessages::needsRefresh);
    const std::string noLinkText(SavedDownloadBatchMessages::noLink);
    const struct {
        Action action;
        Ids expected;
    } cases[] = {
        {Action::start, {"plain=ready", "refresh=" + needsRefresh, "noLink=ready"}},
        {Action::cancel, {"plain=ready", "refresh=ready", "noLink=ready"}},
        {Action::copyLinks, {"plain=ready", "refresh=ready", "noLink=" + noLinkText}},
        {Action::moveFirst, {"plain=ready", "refresh=ready", "noLink=ready"}},
        {Action::moveLast, {"plain=ready", "refresh=ready", "noLink=ready"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(states(SavedDownloadBatch(jobs, c.action)), c.expected) << SavedDownloadBatch::rawValue(c.action);
    SavedDownloadBatch batch(jobs, Action::start);
    batch.setAction(Action::cancel, jobs);
    EXPECT_EQ(states(batch), cases[1].expected);
}

TEST(SavedDownloadBatchTest, RowsStartedChangedOrGoneMeanwhileAreCaught) {
    std::vector<JobSummary> jobs = {heldRow("started"), heldRow("renamed"), heldRow("gone"), heldRow("twice"),
                                    heldRow("revised"), heldRow("noRevision"), heldRow("presetFromCapture")};
    jobs[4].desktopRevision = "R1";
    jobs[5].desktopRevision = "R1";
    jobs[6].speedPreset.reset();
    SavedDownloadBatch batch(jobs, Action::cancel);
    std::vector<JobSummary> now = jobs;
    now[0].state = State::queued;
    now[1].title = "New title";
    now.erase(now.begin() + 2);
    now.push_back(heldRow("twice"));
    now[3].desktopRevision = "R2";    // revised: both carry one, and they differ
    now[4].desktopRevision.reset();  // noRevision: the current row carries none
    batch.reconcile(now);
    const std::string gone(SavedDownloadBatchMessages::noLongerSaved);
    const std::string changed(SavedDownloadBatchMessages::changed);
    EXPECT_EQ(states(batch), (Ids{"started=" + gone, "renamed=" + changed, "gone=" + gone, "twice=" + gone,
                                  "revised=" + changed, "noRevision=ready", "presetFromCapture=ready"}));
    // Unavailable rows stay so until the action changes.
    batch.reconcile(jobs);
    EXPECT_EQ(stateText(batch.rows()[0]), gone);
    batch.setAction(Action::moveFirst, jobs);
    EXPECT_EQ(stateText(batch.rows()[0]), "ready");
}

TEST(SavedDownloadBatchTest, StartAndCancelHandOutOneRowAtATime) {
    const std::vector<JobSummary> jobs = {heldRow("a"), heldRow("b"), heldRow("c")};
    SavedDownloadBatch batch(jobs, Action::start);
    EXPECT_TRUE(batch.beginCopy(jobs).empty());
    EXPECT_TRUE(batch.beginMove(jobs).empty());
    batch.setAllSelected(true, Ids{"c", "a"});
    const auto first = batch.beginNextSelected(jobs);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id(), "a");
    EXPECT_EQ(stateText(*first), "submitting");
    EXPECT_EQ(batch.beginNextSelected(jobs), std::nullopt);
    batch.setSelected(true, "b");  // ignored while a row is in flight
    EXPECT_EQ(batch.selectedCount(), 1u);
    batch.complete("a", std::nullopt);
    batch.setAction(Action::cancel, jobs);  // fixed once attempted
    EXPECT_EQ(batch.action(), Action::start);
    const auto second = batch.beginNextSelected(jobs);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id(), "c");
    batch.complete("c", "Queue is full");
    EXPECT_EQ(states(batch), (Ids{"a=accepted", "b=ready", "c=rejected: Queue is full"}));
    EXPECT_EQ(batch.acceptedCount(), 1u);
}

TEST(SavedDownloadBatchTest, CopyGivesEachLinkOnceAndRecordsTheGroup) {
    std::vector<JobSummary> jobs = {heldRow("a"), heldRow("b"), heldRow("c")};
    jobs[2].pageURL = jobs[0].pageURL;
    SavedDownloadBatch batch(jobs, Action::copyLinks);
    EXPECT_EQ(batch.beginNextSelected(jobs), std::nullopt);
    batch.setAllSelected(true, Ids{"a", "c"});
    EXPECT_EQ(batch.beginCopy(jobs), (Ids{*jobs[0].pageURL}));
    EXPECT_EQ(states(batch), (Ids{"a=submitting", "b=ready", "c=submitting"}));
    batch.completeGroup(std::nullopt);
    EXPECT_EQ(states(batch), (Ids{"a=accepted", "b=ready", "c=accepted"}));
}

TEST(SavedDownloadBatchTest, MovesAreHandedOutOnlyInTheReviewedOrder) {
    const std::vector<JobSummary> jobs = {heldRow("a"), heldRow("q", State::queued), heldRow("b"), heldRow("c")};
    SavedDownloadBatch same(jobs, Action::moveLast);
    same.setAllSelected(true, Ids{"c", "a"});
    // Rows that are not saved do not count in the saved order.
    std::vector<JobSummary> queuedMoved = {heldRow("q", State::queued), heldRow("a"), heldRow("b"), heldRow("c")};
    EXPECT_EQ(same.beginMove(queuedMoved), (Ids{"a", "c"}));
    same.completeGroup("Could not save");
    EXPECT_EQ(states(same), (Ids{"a=rejected: Could not save", "b=ready", "c=rejected: Could not save"}));

    SavedDownloadBatch reordered(jobs, Action::moveFirst);
    reordered.setAllSelected(true, Ids{"c"});
    const std::vector<JobSummary> moved = {heldRow("b"), heldRow("a"), heldRow("c")};
    EXPECT_TRUE(reordered.beginMove(moved).empty());
    const std::string changed(SavedDownloadBatchMessages::orderChanged);
    EXPECT_EQ(states(reordered), (Ids{"a=" + changed, "b=" + changed, "c=" + changed}));
    EXPECT_TRUE(reordered.beginMove(jobs).empty());
}

TEST(SavedDownloadBatchTest, SearchAndSortLeaveTheRowsAlone) {
    std::vector<JobSummary> jobs = {heldRow("a"), heldRow("b"), heldRow("c")};
    jobs[0].title = "Track 10";
    jobs[1].title = "track 2";
    jobs[2].title = "Track 10";
    const SavedDownloadBatch batch(jobs, Action::cancel);
    const auto ids = [](const std::vector<SavedDownloadBatch::Row>& rows) {
        Ids out;
        for (const auto& row : rows) out.push_back(row.id());
        return out;
    };
    EXPECT_EQ(ids(batch.visibleRows("  ", SavedDownloadBatch::Sort::savedOrder)), (Ids{"a", "b", "c"}));
    EXPECT_EQ(ids(batch.visibleRows("", SavedDownloadBatch::Sort::titleAscending)), (Ids{"b", "a", "c"}));
    EXPECT_EQ(ids(batch.visibleRows("", SavedDownloadBatch::Sort::titleDescending)), (Ids{"a", "c", "b"}));
    EXPECT_EQ(ids(batch.visibleRows("WATCH?V=B", SavedDownloadBatch::Sort::savedOrder)), (Ids{"b"}));
    EXPECT_EQ(SavedDownloadBatch::actionNamed("Start"), std::nullopt);
    EXPECT_EQ(SavedDownloadBatch::sortNamed("titleAscending"), SavedDownloadBatch::Sort::titleAscending);
}

}  // namespace
}  // namespace tavro
