// The library review model: which finished rows can take an action, how a
// row that changed meanwhile is caught before it is handed out, and which
// links may be copied.

#include <gtest/gtest.h>

#include <set>

#include "core/planning/library_batch.h"
#include "core/util/crypto.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;
using Action = LibraryBatch::Action;
using Case = LibraryBatch::Row::State::Case;
using Ids = std::vector<std::string>;

JobSummary libraryRow(const std::string& id, State state, std::optional<bool> verified = std::nullopt) {
    CaptureJob capture;
    capture.jobId = id;
    capture.pageUrl = "https://video.example/watch?v=" + id;
    capture.pageTitle = "Clip " + id;
    capture.source.url = "https://cdn.example/" + id + ".mp4";
    JobSummary row = JobSummary::make(id, capture.pageTitle, state, capture);
    row.pageURL = capture.pageUrl;
    row.sourceURL = capture.source.url;
    row.verified = verified;
    if (state == State::done) row.path = "/media/" + id + ".mp4";
    if (state == State::error) row.message = "Server refused";
    return row;
}

std::string stateText(const LibraryBatch::Row& row) {
    switch (row.state.kind) {
    case Case::ready: return "ready";
    case Case::submitting: return "submitting";
    case Case::accepted: return "accepted";
    case Case::rejected: return "rejected: " + row.state.message;
    case Case::unavailable: return row.state.message;
    }
    return "";
}

const LibraryBatch::Row& rowOf(const LibraryBatch& batch, const std::string& id) {
    for (const auto& row : batch.rows())
        if (row.id() == id) return row;
    throw std::runtime_error("no row " + id);
}

TEST(LibraryBatchTest, ConstructionTakesOnlyFinishedRowsWithinItsLimit) {
    EXPECT_THROW(LibraryBatch({libraryRow("q", State::queued), libraryRow("w", State::waiting)}, Action::copyLinks),
                 LibraryBatch::ValidationError);
    try {
        LibraryBatch({libraryRow("q", State::queued)}, Action::copyLinks);
    } catch (LibraryBatch::ValidationError error) {
        EXPECT_EQ(error, LibraryBatch::ValidationError::empty);
    }
    std::vector<JobSummary> many;
    for (int i = 0; i < 100; ++i) many.push_back(libraryRow("d" + std::to_string(i), State::done));
    EXPECT_EQ(LibraryBatch(many, Action::copyLinks).rows().size(), 100u);
    many.push_back(libraryRow("d100", State::error));
    try {
        LibraryBatch(many, Action::copyLinks);
        ADD_FAILURE() << "101 rows accepted";
    } catch (LibraryBatch::ValidationError error) {
        EXPECT_EQ(error, LibraryBatch::ValidationError::tooManyJobs);
    }
    try {
        LibraryBatch({libraryRow("d", State::done), libraryRow("q", State::queued), libraryRow("d", State::error)},
                     Action::copyLinks);
        ADD_FAILURE() << "a repeated id accepted";
    } catch (LibraryBatch::ValidationError error) {
        EXPECT_EQ(error, LibraryBatch::ValidationError::duplicateIdentity);
    }
}

TEST(LibraryBatchTest, EveryRowGetsItsOwnRetryIdKeptThroughActionChanges) {
    const std::vector<JobSummary> jobs = {libraryRow("a", State::error), libraryRow("b", State::error),
                                          libraryRow("c", State::done)};
    LibraryBatch first(jobs, Action::saveRetries);
    const LibraryBatch second(jobs, Action::saveRetries);
    std::set<std::string> ids;
    for (const LibraryBatch* batch : {static_cast<const LibraryBatch*>(&first), &second})
        for (const auto& row : batch->rows()) {
            EXPECT_TRUE(isUuidText(row.retryJobId));
            EXPECT_EQ(row.retryJobId.size(), 36u);
            ids.insert(row.retryJobId);
        }
    EXPECT_EQ(ids.size(), 6u);
    const std::string kept = first.rows()[0].retryJobId;
    first.setAction(Action::removeHistory, jobs);
    EXPECT_EQ(first.rows()[0].retryJobId, kept);
}

TEST(LibraryBatchTest, EachActionMarksTheRowsThatCannotTakeIt) {
    JobSummary verified = libraryRow("verified", State::done, true);
    JobSummary unverified = libraryRow("unverified", State::done, false);
    JobSummary noVerdict = libraryRow("noVerdict", State::done);
    JobSummary failed = libraryRow("failed", State::error);
    JobSummary noCapture = libraryRow("noCapture", State::error);
    noCapture.capture.reset();
    JobSummary foreignCapture = libraryRow("foreign", State::error);
    foreignCapture.capture->jobId = "other";
    JobSummary stale = libraryRow("stale", State::error);
    stale.capture->source.credentialRefreshRequired = true;
    JobSummary marked = libraryRow("marked", State::error);
    marked.capture->source.credentialRefreshRequired = false;
    JobSummary noLink = libraryRow("noLink", State::error);
    noLink.pageURL.reset();
    noLink.sourceURL.reset();
    const std::vector<JobSummary> jobs = {verified, unverified, noVerdict, failed, noCapture,
                                          foreignCapture, stale, marked, noLink};

    const std::string ready = "ready";
    const std::string alreadySaved = std::string(LibraryBatchMessages::alreadySaved);
    const std::string missing = std::string(LibraryBatchMessages::detailsMissing);
    const std::string refresh = std::string(LibraryBatchMessages::needsRefresh);
    const std::string noLinkText = std::string(LibraryBatchMessages::noLink);
    const struct {
        std::string id;
        std::string copyLinks, saveRetries, removeHistory;
    } cases[] = {
        {"verified", ready, alreadySaved, ready},   {"unverified", ready, ready, ready},
        {"noVerdict", ready, alreadySaved, ready},  {"failed", ready, ready, ready},
        {"noCapture", ready, missing, ready},       {"foreign", ready, missing, ready},
        {"stale", ready, refresh, ready},           {"marked", ready, ready, ready},
        {"noLink", noLinkText, ready, ready},
    };
    for (const Action action : {Action::copyLinks, Action::saveRetries, Action::removeHistory}) {
        const LibraryBatch batch(jobs, action);
        for (const auto& c : cases) {
            const std::string& expected = action == Action::copyLinks     ? c.copyLinks
                                          : action == Action::saveRetries ? c.saveRetries
                                                                          : c.removeHistory;
            EXPECT_EQ(stateText(rowOf(batch, c.id)), expected) << c.id << " " << LibraryBatch::rawValue(action);
        }
    }
    // A change of action judges the rows afresh.
    LibraryBatch batch(jobs, Action::saveRetries);
    batch.setAction(Action::removeHistory, jobs);
    EXPECT_EQ(stateText(rowOf(batch, "verified")), "ready");
}

TEST(LibraryBatchTest, CopyableLinksArePlainWebLinks) {
    const struct {
        std::optional<std::string> page, source, expected;
    } cases[] = {
        {"https://video.example/watch?v=1", "https://cdn.example/1.mp4", "https://video.example/watch?v=1"},
        {"  http://video.example/a  ", std::nullopt, "http://video.example/a"},
        {std::nullopt, "https://cdn.example/1.mp4", "https://cdn.example/1.mp4"},
        {"   ", "https://cdn.example/1.mp4", "https://cdn.example/1.mp4"},
        // The page link decides even when only the source would pass.
        {"ftp://video.example/a", "https://cdn.example/1.mp4", std::nullopt},
        {"file:///etc/passwd", std::nullopt, std::nullopt},
        {"https://user:secret@video.example/a", std::nullopt, std::nullopt},
        {"https://user@video.example/a", std::nullopt, std::nullopt},
        {"https://video.example/a\tb", std::nullopt, std::nullopt},
        {"https://video.example/a\u200Bb", std::nullopt, std::nullopt},
        {"https:///nohost", std::nullopt, std::nullopt},
        {"not a link", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        JobSummary row = libraryRow("a", State::done);
        row.pageURL = c.page;
        row.sourceURL = c.source;
        EXPECT_EQ(LibraryBatch::copyableLink(row), c.expected) << c.page.value_or("-");
    }
}

TEST(LibraryBatchTest, RowsThatChangedOrWentAreCaughtAtTheNextReconcile) {
    std::vector<JobSummary> jobs = {libraryRow("a", State::done, true), libraryRow("b", State::error),
                                    libraryRow("c", State::done, true), libraryRow("d", State::done, true),
                                    libraryRow("e", State::done, true)};
    jobs[4].desktopRevision = "R1";
    LibraryBatch batch(jobs, Action::removeHistory);
    std::vector<JobSummary> now = jobs;
    now[0].state = State::error;                  // a: state changed
    now[1].title = "Renamed";                     // b: title changed
    now.erase(now.begin() + 2);                   // c: went
    now.push_back(libraryRow("d", State::done, true));  // d: twice
    now[3].desktopRevision = "R2";                // e: only a new revision
    batch.reconcile(now);
    const std::string changed(LibraryBatchMessages::changed);
    EXPECT_EQ(stateText(rowOf(batch, "a")), changed);
    EXPECT_EQ(stateText(rowOf(batch, "b")), changed);
    EXPECT_EQ(stateText(rowOf(batch, "c")), changed);
    EXPECT_EQ(stateText(rowOf(batch, "d")), changed);
    EXPECT_EQ(stateText(rowOf(batch, "e")), "ready");
    // Once unavailable, a row stays so even when the list matches again.
    batch.reconcile(jobs);
    EXPECT_EQ(stateText(rowOf(batch, "a")), changed);
}

TEST(LibraryBatchTest, TheViewFiltersSortsAndClearsTheSelection) {
    std::vector<JobSummary> jobs = {libraryRow("a", State::done, true), libraryRow("b", State::error),
                                    libraryRow("c", State::done, false), libraryRow("d", State::done)};
    jobs[0].title = "Clip 10";
    jobs[1].title = "clip 9";
    jobs[2].title = "Other";
    jobs[3].title = "Clip 10";
    LibraryBatch batch(jobs, Action::removeHistory);
    const auto ids = [](const std::vector<LibraryBatch::Row>& rows) {
        Ids out;
        for (const auto& row : rows) out.push_back(row.id());
        return out;
    };
    batch.setView(std::nullopt, LibraryBatch::Filter::needsAttention, std::nullopt);
    EXPECT_EQ(ids(batch.visibleRows()), (Ids{"b", "c"}));
    batch.setView(std::nullopt, LibraryBatch::Filter::saved, std::nullopt);
    EXPECT_EQ(ids(batch.visibleRows()), (Ids{"a", "d"}));
    batch.setView("  CLIP ", LibraryBatch::Filter::all, LibraryBatch::Sort::titleAscending);
    EXPECT_EQ(ids(batch.visibleRows()), (Ids{"b", "a", "d"}));
    batch.setView(std::nullopt, std::nullopt, LibraryBatch::Sort::titleDescending);
    EXPECT_EQ(ids(batch.visibleRows()), (Ids{"a", "d", "b"}));
    batch.setView("/media/d.mp4", std::nullopt, LibraryBatch::Sort::reviewOrder);
    EXPECT_EQ(ids(batch.visibleRows()), (Ids{"d"}));
    batch.setView("watch?v=c", std::nullopt, std::nullopt);
    EXPECT_EQ(ids(batch.visibleRows()), (Ids{"c"}));
    batch.setView("   ", std::nullopt, std::nullopt);
    EXPECT_EQ(batch.visibleRows().size(), 4u);

    batch.setView("Other", std::nullopt, std::nullopt);
    batch.setSelected(true, "a");  // hidden: not selected
    batch.setSelected(true, "c");
    EXPECT_EQ(batch.selectedCount(), 1u);
    batch.setView("", std::nullopt, std::nullopt);
    EXPECT_EQ(batch.selectedCount(), 0u);
    batch.setAllSelected(true);
    EXPECT_EQ(batch.selectedCount(), 4u);
}

TEST(LibraryBatchTest, CopyHandsOutDistinctLinksAndRecordsTheGroup) {
    std::vector<JobSummary> jobs = {libraryRow("a", State::done), libraryRow("b", State::done),
                                    libraryRow("c", State::done)};
    jobs[1].pageURL = jobs[0].pageURL;
    LibraryBatch batch(jobs, Action::copyLinks);
    EXPECT_EQ(batch.beginNextSelected(jobs), std::nullopt);
    batch.setAllSelected(true, Ids{"a", "b"});
    EXPECT_EQ(batch.beginCopy(jobs), (Ids{*jobs[0].pageURL}));
    EXPECT_EQ(stateText(rowOf(batch, "a")), "submitting");
    EXPECT_EQ(stateText(rowOf(batch, "b")), "submitting");
    batch.complete("a", std::nullopt);  // not a one-by-one action
    EXPECT_EQ(stateText(rowOf(batch, "a")), "submitting");
    batch.completeCopy("Clipboard unavailable");
    EXPECT_EQ(stateText(rowOf(batch, "a")), "rejected: Clipboard unavailable");
    EXPECT_EQ(stateText(rowOf(batch, "b")), "rejected: Clipboard unavailable");
    EXPECT_EQ(stateText(rowOf(batch, "c")), "ready");
}

TEST(LibraryBatchTest, OneRowAtATimeAndNothingMovesOnceAttempted) {
    const std::vector<JobSummary> jobs = {libraryRow("a", State::error), libraryRow("b", State::error),
                                          libraryRow("c", State::error)};
    LibraryBatch batch(jobs, Action::saveRetries);
    batch.setAllSelected(true);
    const auto first = batch.beginNextSelected(jobs);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id(), "a");
    // While one row is in flight nothing else starts or changes selection.
    EXPECT_EQ(batch.beginNextSelected(jobs), std::nullopt);
    batch.setSelected(false, "b");
    EXPECT_EQ(batch.selectedCount(), 2u);
    batch.complete("a", std::nullopt);
    EXPECT_EQ(batch.acceptedCount(), 1u);
    EXPECT_TRUE(batch.hasAttempted());
    batch.setAction(Action::removeHistory, jobs);
    batch.setView("zzz", std::nullopt, std::nullopt);
    EXPECT_EQ(batch.action(), Action::saveRetries);
    EXPECT_EQ(batch.query(), "");
    batch.setSelected(false, "b");
    EXPECT_EQ(batch.selectedCount(), 1u);
    const auto next = batch.beginNextSelected(jobs);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id(), "c");
    batch.complete("c", "Queue full");
    EXPECT_EQ(stateText(rowOf(batch, "c")), "rejected: Queue full");
    EXPECT_EQ(batch.beginNextSelected(jobs), std::nullopt);
}

}  // namespace
}  // namespace tavro
