// What each client is shown of the stored rows: always redacted, with the
// workspace's removals and unresolved names, warnings, revisions, the
// browser bridges' short list, and completions only for unchanged files.

#include "core/queue/job_listings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/model/file_identity.h"
#include "core/queue/queue_messages.h"
#include "core/util/json_fields.h"
#include "tests/support/file_contents.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using testkit::sampleQueueRow;

const std::string removedQueue = "11111111-1111-4111-8111-111111111111";
const std::string definedQueue = "22222222-2222-4222-8222-222222222222";
const std::string removedCategory = "33333333-3333-4333-8333-333333333333";

QueueState stateWith(std::vector<JobSummary> rows) {
    QueueState state;
    state.workspaceRevision = "W";
    state.libraryGeneration = "L";
    state.workspaceDefinitions.queues = {{definedQueue, "Night", false}};
    state.workspaceDefinitions.removedQueueIds = std::set<std::string>{removedQueue};
    state.workspaceDefinitions.removedCategoryIds = std::set<std::string>{removedCategory};
    state.rows.assign(std::move(rows));
    return state;
}

TEST(JobListingsTest, AnEmptyQueueListsNothing) {
    const QueueState state = stateWith({});
    EXPECT_TRUE(listRows(state, true).empty());
    EXPECT_TRUE(compactForHost(listingPicture(state)).empty());
    const auto replies = listForDesktopIPC(state);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], OutboundMessage{OutboundMessage::Jobs{}});
    const auto draft = draftLocalSnapshot(state);
    EXPECT_TRUE(draft.snapshot.jobs.empty());
    EXPECT_TRUE(draft.candidates.empty());
    EXPECT_EQ(draft.snapshot.libraryGeneration, "L");
    EXPECT_EQ(draft.snapshot.workspace.revision, "W");
}

TEST(JobListingsTest, NoListCarriesCredentials) {
    auto row = sampleQueueRow("job", State::running);
    row.capture->source.cookie = "session=cookiesecret";
    row.capture->source.extraHeaders = {{"X-Api-Key", "headersecret"}};
    row.capture->pageUrl = "https://video.example/watch?v=1&access_token=pagesecret";
    row.sourceURL = "https://user:passsecret@cdn.example/a.mp4";
    row.message = "HTTP 403 for https://cdn.example/a.mp4?signature=msgsecret";
    const QueueState state = stateWith({row});

    std::string all = Json(listRows(state, true)).dump() + Json(compactForHost(listingPicture(state))).dump() +
                      Json(draftLocalSnapshot(state).snapshot.jobs).dump() + Json(desktopSummary(state, row)).dump();
    for (const auto& reply : listForDesktopIPC(state))
        all += Json(std::get<OutboundMessage::Jobs>(reply.value).jobs).dump();
    for (const char* secret : {"cookiesecret", "headersecret", "pagesecret", "passsecret", "msgsecret"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST(JobListingsTest, RemovedQueuesReadAsNoneAndUnknownOnesAreFlaggedInEveryState) {
    std::vector<JobSummary> rows;
    auto removed = sampleQueueRow("removed", State::waiting);
    removed.queueId = removed.capture->queueId = removedQueue;
    removed.categoryId = removed.capture->categoryId = removedCategory;
    rows.push_back(removed);
    auto defined = sampleQueueRow("defined", State::queued);
    defined.queueId = defined.capture->queueId = definedQueue;
    rows.push_back(defined);
    for (const State state : {State::queued, State::paused, State::scheduled, State::done, State::error}) {
        auto unknown = sampleQueueRow(std::string("unknown-") + std::string(rawValue(state)), state);
        unknown.queueId = "44444444-4444-4444-8444-444444444444";
        unknown.message = "own message";
        if (state == State::scheduled) {
            unknown.scheduledStartAt = 2'000'000'000;
            unknown.scheduleId = "55555555-5555-4555-8555-555555555555";
        }
        rows.push_back(unknown);
    }
    auto unknownCategory = sampleQueueRow("unknown-category", State::done);
    unknownCategory.categoryId = "66666666-6666-4666-8666-666666666666";
    rows.push_back(unknownCategory);
    const QueueState state = stateWith(rows);

    const auto listed = listRows(state, false);
    EXPECT_FALSE(listed[0].queueId);
    EXPECT_FALSE(listed[0].capture->queueId);
    EXPECT_FALSE(listed[0].categoryId);
    EXPECT_FALSE(listed[0].capture->categoryId);
    EXPECT_EQ(listed[1].queueId, definedQueue);
    EXPECT_EQ(listed[1].message, std::nullopt);
    for (std::size_t i = 2; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i].jobId);
        EXPECT_EQ(listed[i].message, QueueMessages::unresolvedRow);
        EXPECT_TRUE(listed[i].queueId || listed[i].categoryId);  // kept as saved
        EXPECT_EQ(compactForHost(state, {rows[i]})[0].message, QueueMessages::unresolvedRow);
    }
}

TEST(JobListingsTest, WarningsAndRevisionsAppearWhereEachListPromises) {
    auto waiting = sampleQueueRow("waiting", State::waiting);
    waiting.message = "Saved for later";
    waiting.capture->speedPreset = SpeedPreset::low;
    QueueState state = stateWith({waiting});
    state.scheduledStartWarnings["waiting"] = "Automatic start is blocked.";
    const std::string revision(*state.rows.revision("waiting"));

    const auto plain = listRows(state, false).front();
    EXPECT_EQ(plain.message, "Automatic start is blocked.");
    EXPECT_EQ(plain.speedPreset, SpeedPreset::low);
    EXPECT_FALSE(plain.desktopRevision);
    EXPECT_EQ(listRows(state, true).front().desktopRevision, revision);
    EXPECT_EQ(draftLocalSnapshot(state).snapshot.jobs.front().desktopRevision, revision);

    const auto host = compactForHost(listingPicture(state)).front();
    EXPECT_EQ(host.message, "Automatic start is blocked.");
    EXPECT_EQ(host.desktopRevision, revision);
    EXPECT_FALSE(host.capture);

    const auto desktop = std::get<OutboundMessage::Jobs>(listForDesktopIPC(state).front().value).jobs.front();
    EXPECT_EQ(desktop.desktopRevision, revision);
    EXPECT_FALSE(desktop.capture);

    const auto summary = desktopSummary(state, state.rows.at(0));
    EXPECT_EQ(summary.message, "Saved for later");
    EXPECT_EQ(summary.desktopRevision, revision);

    // Two rows with one id share the first one's revision.
    QueueState twice = stateWith({waiting, sampleQueueRow("waiting", State::done)});
    const auto both = listRows(twice, true);
    EXPECT_EQ(both[0].desktopRevision, both[1].desktopRevision);
}

TEST(JobListingsTest, TheHostListKeepsUnfinishedRowsAndTheLatestFinishedOnes) {
    std::vector<JobSummary> rows;
    for (int i = 0; i < 35; ++i) {
        auto finished = sampleQueueRow("f" + std::to_string(i), i % 2 == 0 ? State::done : State::error);
        finished.capture->output = MediaOutput{MediaOutput::Audio::m4a, std::nullopt, std::nullopt, false};
        rows.push_back(finished);
        if (i == 10 || i == 20 || i == 34) rows.push_back(sampleQueueRow("q" + std::to_string(i), State::queued));
    }
    rows[0].durationSeconds = std::numeric_limits<double>::infinity();
    rows.back().durationSeconds = std::numeric_limits<double>::quiet_NaN();
    const QueueState state = stateWith(rows);

    const auto host = compactForHost(listingPicture(state));
    ASSERT_EQ(host.size(), 33u);
    EXPECT_EQ(host[0].jobId, "q10");
    EXPECT_EQ(host[1].jobId, "q20");
    EXPECT_EQ(host[2].jobId, "q34");
    EXPECT_EQ(host[3].jobId, "f5");
    EXPECT_EQ(host[32].jobId, "f34");
    EXPECT_EQ(host[3].output, (MediaOutput{MediaOutput::Audio::m4a, std::nullopt, std::nullopt, false}));
    for (const auto& row : host) EXPECT_TRUE(!row.durationSeconds || std::isfinite(*row.durationSeconds));

    // Desktop clients lose the infinite duration too; the snapshot keeps it.
    const auto desktop = std::get<OutboundMessage::Jobs>(listForDesktopIPC(state).front().value).jobs;
    EXPECT_FALSE(desktop[0].durationSeconds);
    EXPECT_TRUE(std::isinf(*draftLocalSnapshot(state).snapshot.jobs[0].durationSeconds));
}

// The shared host list is handed out again only while nothing it is made
// of changed; after any change it is the list compactForHost() gives now.
TEST(JobListingsTest, TheSharedHostListIsRebuiltAfterEveryChangeItShows) {
    QueueState state = stateWith({sampleQueueRow("a", State::queued), sampleQueueRow("b", State::done)});
    HostListMemo memo;
    const auto first = memo.list(listingPicture(state));
    EXPECT_EQ(memo.list(listingPicture(state)), first);
    EXPECT_EQ(*first, compactForHost(listingPicture(state)));

    const std::function<void(QueueState&)> changes[] = {
        [](QueueState& s) { s.rows.modify(0, [](JobSummary& r) { r.bytesPerSecond = 1024; }); },
        [](QueueState& s) { s.scheduledStartWarnings["a"] = "Automatic start is blocked."; },
        [](QueueState& s) { s.workspaceDefinitions.removedQueueIds->insert(definedQueue); },
        [](QueueState& s) {
            JobRowList swapped = s.rows.list();
            const JobRowPtr first = swapped[0];
            swapped.set(0, swapped[1]);
            swapped.set(1, first);
            s.rows.assign(swapped);
        },
        [](QueueState& s) { s.rows.reset({sampleQueueRow("a", State::queued), sampleQueueRow("b", State::done)}); },
        [](QueueState& s) { s.rows.assign(JobRowList()); },
    };
    auto previous = first;
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        changes[i](state);
        const auto now = memo.list(listingPicture(state));
        EXPECT_NE(now, previous) << i;
        EXPECT_EQ(*now, compactForHost(listingPicture(state))) << i;
        EXPECT_EQ(memo.list(listingPicture(state)), now) << i;
        previous = now;
    }
}

TEST(JobListingsTest, CompletionsAreOfferedOnlyForTheFileThatSettled) {
    testkit::TempFolder folder("tavro-completions");
    const fs::path file = folder.path() / "clip.mp4";
    testkit::writeFile(file, "media");
    const auto identity = FileIdentity::read(file);
    ASSERT_TRUE(identity);

    auto done = sampleQueueRow("done", State::done);
    done.path = file.string();
    auto checking = sampleQueueRow("checking", State::done);
    checking.path = file.string();
    auto moved = sampleQueueRow("moved", State::done);
    moved.path = (folder.path() / "elsewhere.mp4").string();
    auto unfinished = sampleQueueRow("queued", State::queued);
    unfinished.path = file.string();
    QueueState state = stateWith({done, checking, moved, unfinished});
    for (const char* id : {"done", "checking", "moved", "queued"})
        state.fileCompletions[id] = {{std::string("C-") + id, id, file.string(), id, true}, *identity};
    state.fileChecks["checking"] = FileVerificationWork{};

    auto draft = draftLocalSnapshot(state);
    EXPECT_EQ(draft.snapshot.checkingJobIds, std::set<std::string>{"checking"});
    ASSERT_EQ(draft.candidates.size(), 1u);
    const auto offered = unchangedCompletions(draft.candidates);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].id, "C-done");

    // Touched after it settled: no longer offered.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_TRUE(unchangedCompletions(draft.candidates).empty());
    fs::remove(file);
    EXPECT_TRUE(unchangedCompletions(draft.candidates).empty());
}

}  // namespace
}  // namespace tavro
