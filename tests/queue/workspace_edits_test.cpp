// Workspace edits: the rules of each action on copies, the targeting of rows
// by desktop revision, and through the queue the revision check, the saves
// of both files and what a failed save keeps.

#include "core/queue/workspace_edits.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/model/download_destination_rules.h"
#include "core/queue/queue_files.h"
#include "core/util/crypto.h"
#include "core/queue/workspace_file.h"
#include "tests/support/file_contents.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using Edit = DownloadWorkspaceEdit;
using State = JobSummary::State;
using testkit::QueueFixture;
using testkit::sampleQueueRow;

// One shared value, because an unknown id, an outdated revision and a row in the wrong state are
// all answered with the same error, and the tests compare whole errors with ==.
EngineError stale() { return EngineError::badManifest(std::string(QueueMessages::workspaceStale)); }

// Runs an edit that is expected to be refused and hands back the error for comparison. An
// exception of another type passes through and fails the test. If the edit is accepted, the
// failure is recorded without stopping, and the cancelled error gives the caller a value that none
// of these tests expects.
EngineError refusalOf(const Edit& edit, const DownloadWorkspaceDefinitions& definitions, const JobRows& rows) {
    try {
        applyWorkspaceEdit(edit, definitions, rows);
    } catch (const EngineError& error) {
        return error;
    }
    ADD_FAILURE() << "accepted";
    return EngineError::cancelled();
}

// Edits and targets need a JobRows rather than a plain vector, because the revision of a row is
// asked from that table. The position of an item in the vector is its index in the table.
JobRows rowsOf(std::vector<JobSummary> items) {
    JobRows rows;
    rows.assign(std::move(items));
    return rows;
}

// Quotes the revision the given table holds right now. The row must exist in that table, since the
// lookup result is dereferenced without a check.
DesktopJobTarget target(const JobRows& rows, const std::string& jobId) { return {jobId, std::string(*rows.revision(jobId))}; }

TEST(WorkspaceEditsTest, QueueRulesLimitsAndReservedName) {
    DownloadWorkspaceDefinitions full;
    // Gives ids id-0 to id-31 with names Q0 to Q31, so the index, the id and the name of a queue
    // share a number in the checks below.
    for (int i = 0; i < 32; ++i) full.queues.push_back({"id-" + std::to_string(i), "Q" + std::to_string(i), false});
    const JobRows none;
    // The name "One more" clashes with nothing, so the 32 queues already there are what refuses
    // it.
    EXPECT_EQ(refusalOf({Edit::CreateQueue{"One more"}}, full, none),
              EngineError::badManifest(std::string(QueueMessages::tooManyQueues)));
    DownloadWorkspaceDefinitions some = full;
    // Leaves Q0, Q1 and Q2. With the full list the count could refuse the edit first and hide the
    // name clash; here "q2" meets Q2, which shows that names are compared without regard to case.
    some.queues.resize(3);
    EXPECT_EQ(refusalOf({Edit::CreateQueue{"q2"}}, some, none),
              EngineError::badManifest(std::string(WorkspaceMessages::nameInUse)));
    // No queue in the list is called Default, yet the name counts as taken in any mix of letters.
    EXPECT_EQ(refusalOf({Edit::RenameQueue{"id-1", "DEFAULT"}}, full, none),
              EngineError::badManifest(std::string(WorkspaceMessages::nameInUse)));
    EXPECT_EQ(refusalOf({Edit::RenameQueue{"id-1", "Q2"}}, full, none),
              EngineError::badManifest(std::string(WorkspaceMessages::nameInUse)));
    // "Fine" is a free name, so the unknown id is what is refused, and as stale: the desktop was
    // looking at a queue that is no longer there.
    EXPECT_EQ(refusalOf({Edit::RenameQueue{"gone", "Fine"}}, full, none), stale());
    EXPECT_EQ(refusalOf({Edit::RemoveQueue{"gone"}}, full, none), stale());
    EXPECT_EQ(refusalOf({Edit::SetQueueStopped{"gone", true}}, full, none), stale());

    // Renaming to its own name in other letters is no clash.
    const auto renamed = applyWorkspaceEdit({Edit::RenameQueue{"id-1", " q1 "}}, full, none);
    // The spaces are trimmed and the new spelling is kept, so Q1 becomes q1. The clash check has
    // to skip the queue being renamed, or a change of case would be impossible.
    EXPECT_EQ(renamed.definitions.queues[1].name, "q1");
    // Rows stay empty when an edit touches the definitions alone, which tells the caller there are
    // no rows to save.
    EXPECT_FALSE(renamed.rows);

    const auto removed = applyWorkspaceEdit({Edit::RemoveQueue{"id-1"}}, full, none);
    // 32 less one. The rename above worked on a copy, so the full list still has all its queues.
    EXPECT_EQ(removed.definitions.queues.size(), 31u);
    // The removed id is remembered so that rows still naming it can be told apart from rows naming
    // a queue that was never defined.
    EXPECT_EQ(removed.definitions.removedQueueIds, std::set<std::string>{"id-1"});

    const auto created = applyWorkspaceEdit({Edit::CreateQueue{"  Night "}}, DownloadWorkspaceDefinitions{}, none);
    ASSERT_EQ(created.definitions.queues.size(), 1u);
    // The id is made anew for each creation, so the test can check its form but not its value.
    EXPECT_TRUE(isUuidText(created.definitions.queues[0].id));
    EXPECT_EQ(created.definitions.queues[0].name, "Night");
    EXPECT_FALSE(created.definitions.queues[0].stopped);
}

TEST(WorkspaceEditsTest, CategoryFoldersMustExistAndHideNothing) {
    testkit::TempFolder folder("tavro-edits");
    fs::create_directories(folder.path() / "music");
    // The folder really exists and its own name is not hidden, so a refusal can come only from the
    // hidden parent in the middle of the path.
    fs::create_directories(folder.path() / ".hidden" / "music");
    const std::string base = folder.path().string();
    const JobRows none;
    struct Case {
        std::string folder;
        std::string message;  // empty: accepted
    };
    // A trailing slash is accepted and stored as given. The paths with ".." and "." lead to the
    // existing music folder but are still refused, so the rule judges the text of the path and not
    // just where it ends up. A relative path gets the same message.
    const Case cases[] = {
        {base + "/music", ""},
        {base + "/music/", ""},
        {base + "/.hidden/music", std::string(QueueMessages::hiddenFolder)},
        {base + "/music/../music", std::string(DestinationMessages::folder)},
        {base + "/./music", std::string(DestinationMessages::folder)},
        {"music", std::string(DestinationMessages::folder)},
        {base + "/absent", std::string(QueueMessages::missingFolder)},
    };
    for (const auto& c : cases) {
        // The cases share the same assertions, so the trace is what names the failing folder.
        SCOPED_TRACE(c.folder);
        const Edit create{Edit::CreateCategory{"Music", c.folder, std::nullopt}};
        if (c.message.empty()) {
            const auto outcome = applyWorkspaceEdit(create, DownloadWorkspaceDefinitions{}, none);
            EXPECT_EQ(outcome.definitions.categories.at(0).folder, c.folder);
        } else {
            EXPECT_EQ(refusalOf(create, DownloadWorkspaceDefinitions{}, none), EngineError::badManifest(c.message));
        }
    }
    DownloadWorkspaceDefinitions one;
    one.categories = {{"cat", "Music", std::nullopt, std::nullopt}};
    // An update obeys the same folder rule as a creation. The name is the category's own and the
    // folder exists, which leaves the hidden last part as the reason.
    EXPECT_EQ(refusalOf({Edit::UpdateCategory{"cat", "Music", base + "/.hidden", std::nullopt}}, one, none),
              EngineError::badManifest(std::string(QueueMessages::hiddenFolder)));
    EXPECT_EQ(refusalOf({Edit::UpdateCategory{"gone", "Music", std::nullopt, std::nullopt}}, one, none), stale());
}

TEST(WorkspaceEditsTest, TargetsMustQuoteCurrentRevisionsOfDistinctRows) {
    std::vector<JobSummary> items;
    for (int i = 0; i < 101; ++i) items.push_back(sampleQueueRow("j" + std::to_string(i), State::queued));
    const JobRows rows = rowsOf(items);
    // Each target quotes a current revision of a different row, so the first refusal of this list
    // can only be about its length.
    std::vector<DesktopJobTarget> all;
    for (int i = 0; i < 101; ++i) all.push_back(target(rows, "j" + std::to_string(i)));

    // No targets at all is a refusal, not an edit that does nothing.
    EXPECT_FALSE(workspaceTargets(rows, {}));
    EXPECT_FALSE(workspaceTargets(rows, all));
    all.pop_back();
    // Dropping one of the 101 targets makes the list acceptable, so 100 is the largest size
    // allowed.
    EXPECT_EQ(workspaceTargets(rows, all)->size(), 100u);
    // The same row twice is refused even though both revisions are current.
    EXPECT_FALSE(workspaceTargets(rows, {target(rows, "j1"), target(rows, "j1")}));
    EXPECT_FALSE(workspaceTargets(rows, {{"j1", "old"}}));
    EXPECT_FALSE(workspaceTargets(rows, {{"nobody", "x"}}));
    // The result is row indexes in the order of the request, 5 then 2, not in table order.
    EXPECT_EQ(*workspaceTargets(rows, {target(rows, "j5"), target(rows, "j2")}), (std::vector<std::size_t>{5, 2}));

    DownloadWorkspaceDefinitions definitions;
    definitions.queues = {{"q", "Night", false}};
    // One outdated target refuses the whole edit, although j1 is quoted correctly; a request is
    // never applied in part.
    EXPECT_EQ(refusalOf({Edit::AssignQueue{"q", {target(rows, "j1"), {"j2", "old"}}}}, definitions, rows), stale());
    EXPECT_EQ(refusalOf({Edit::AssignQueue{"gone", {target(rows, "j1")}}}, definitions, rows), stale());
}

TEST(WorkspaceEditsTest, AssignmentsChangeRowsAndTheirCaptures) {
    auto assigned = sampleQueueRow("a", State::queued);
    // The queue id lives both on the row and in its capture, so both are set here to prove that
    // clearing reaches both.
    assigned.queueId = assigned.capture->queueId = "q";
    auto bare = sampleQueueRow("b", State::done);
    // A row may have no capture, and an assignment must then change the row alone without touching
    // the missing capture.
    bare.capture.reset();
    const JobRows rows = rowsOf({assigned, bare});
    DownloadWorkspaceDefinitions definitions;
    definitions.queues = {{"q", "Night", false}};
    definitions.categories = {{"c", "Music", std::nullopt, std::nullopt}};

    // No queue id in an assignment means taking the row out of its queue.
    const auto cleared = applyWorkspaceEdit({Edit::AssignQueue{std::nullopt, {target(rows, "a")}}}, definitions, rows);
    ASSERT_TRUE(cleared.rows);
    EXPECT_FALSE(cleared.rows->at(0).queueId);
    EXPECT_FALSE(cleared.rows->at(0).capture->queueId);
    EXPECT_EQ(cleared.definitions, definitions);

    // The targets come as b then a, but the result keeps the table order, with a at 0 and b at 1.
    const auto categorised =
        applyWorkspaceEdit({Edit::AssignCategory{"c", {target(rows, "b"), target(rows, "a")}}}, definitions, rows);
    EXPECT_EQ(categorised.rows->at(0).categoryId, "c");
    EXPECT_EQ(categorised.rows->at(0).capture->categoryId, "c");
    EXPECT_EQ(categorised.rows->at(1).categoryId, "c");
    EXPECT_EQ(categorised.rows->at(0).queueId, "q");  // untouched
}

TEST(WorkspaceEditsTest, DestinationsAreSetOnlyOnHeldRowsAndOnlySafely) {
    testkit::TempFolder folder("tavro-edits");
    auto waiting = sampleQueueRow("waiting", State::waiting);
    auto queued = sampleQueueRow("queued", State::queued);
    auto bare = sampleQueueRow("bare", State::waiting);
    // This row is in the same state as the accepted one, so the missing capture is the reason it
    // is refused.
    bare.capture.reset();
    const JobRows rows = rowsOf({waiting, queued, bare});
    const DownloadWorkspaceDefinitions none;

    // Even clearing a destination is refused once the row is queued.
    EXPECT_EQ(refusalOf({Edit::SetDestination{target(rows, "queued"), std::nullopt}}, none, rows), stale());
    EXPECT_EQ(refusalOf({Edit::SetDestination{target(rows, "bare"), std::nullopt}}, none, rows), stale());
    EXPECT_EQ(refusalOf({Edit::SetDestination{{"waiting", "old"}, std::nullopt}}, none, rows), stale());
    // Always quotes a current revision of an eligible row, so a refusal can come only from the
    // folder or the name passed in.
    const auto named = [&](std::optional<std::string> folderPath, std::optional<std::string> name) {
        return Edit{Edit::SetDestination{target(rows, "waiting"),
                                         DownloadDestination{std::move(folderPath), std::move(name), {}}}};
    };
    // The name alone is given here and in the next check: a leading dot is refused, and so is a
    // colon inside the name.
    EXPECT_EQ(refusalOf(named(std::nullopt, ".clip"), none, rows),
              EngineError::badManifest(std::string(DestinationMessages::filename)));
    EXPECT_EQ(refusalOf(named(std::nullopt, "a:b"), none, rows),
              EngineError::badManifest(std::string(DestinationMessages::filename)));
    EXPECT_EQ(refusalOf(named(folder.path().string() + "/../x", std::nullopt), none, rows),
              EngineError::badManifest(std::string(DestinationMessages::folder)));
    EXPECT_EQ(refusalOf(named(folder.path().string() + "/absent", std::nullopt), none, rows),
              EngineError::badManifest(std::string(QueueMessages::missingFolder)));

    const auto set = applyWorkspaceEdit(named(folder.path().string(), "Clip"), none, rows);
    const DownloadDestination expected{folder.path().string(), "Clip", {}};
    EXPECT_EQ(set.rows->at(0).destination, expected);
    EXPECT_EQ(set.rows->at(0).capture->destination, expected);
    // The next edit runs against the changed rows, so they go into a table of their own and the
    // target takes its revision from there.
    const JobRows withDestination = rowsOf(set.rows->summaries());
    const auto cleared =
        applyWorkspaceEdit({Edit::SetDestination{target(withDestination, "waiting"), std::nullopt}}, none,
                           withDestination);
    EXPECT_FALSE(cleared.rows->at(0).destination);
}

// Runs edits through a real JobQueue on the fixture's files, so the revision check and the saves
// take part, unlike the tests above that call the edit function directly.
class JobQueueWorkspaceEditTest : public ::testing::Test {
protected:
    // The rows must be on disk before the queue is made and loaded. The order written here
    // matters: waiting is at index 0 and queued at index 1 in the tests. A failed load stops the
    // test before its body runs.
    void SetUp() override {
        auto waiting = sampleQueueRow("waiting", State::waiting);
        fixture.writeRows({waiting, sampleQueueRow("queued", State::queued)});
        queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    }

    // Reads the workspace revision just before the edit, so it is always current. A test of
    // outdated revisions has to call editWorkspace itself.
    std::optional<EngineError> edit(const Edit& change) { return queue->editWorkspace(change, queue->workspace().revision); }
    // Looks the row up afresh on each call, because an edit to a row renews its revision and a
    // target kept from before would be refused. An unknown id gives an empty revision instead of a
    // failure.
    DesktopJobTarget targetOf(const std::string& jobId) {
        for (const auto& row : queue->list(true))
            if (row.jobId == jobId) return {jobId, *row.desktopRevision};
        return {jobId, ""};
    }

    // Declared before the queue, so it is destroyed after the queue pointer is released.
    QueueFixture fixture;
    std::shared_ptr<JobQueue> queue;
};

TEST_F(JobQueueWorkspaceEditTest, AnEditIsSavedPrivatelyRenewsTheRevisionAndAnnouncesIt) {
    const auto before = queue->workspace();
    // The counter keeps running, so its value is copied to compare the difference.
    const int changes = *fixture.changes;
    ASSERT_EQ(edit({Edit::CreateQueue{"Night"}}), std::nullopt);
    const auto after = queue->workspace();
    ASSERT_EQ(after.queues.size(), 1u);
    EXPECT_NE(after.revision, before.revision);
    EXPECT_EQ(*fixture.changes, changes + 1);
    // The struct keyword is needed because the function stat hides the type of the same name.
    struct stat info {};
    ASSERT_EQ(::stat(fixture.workspaceFile().c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission and special bits, so the check is
    // exact: read and write for the owner and nothing for anyone else.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // The old revision is stale even for a harmless edit.
    EXPECT_EQ(queue->editWorkspace({Edit::SetQueueStopped{after.queues[0].id, false}}, before.revision), stale());
    // An edit that changes nothing still renews the revision and saves nothing.
    const auto written = fs::last_write_time(fixture.workspaceFile());
    // The queue was created not stopped, so setting stopped to false leaves the definitions as
    // they are.
    ASSERT_EQ(edit({Edit::SetQueueStopped{after.queues[0].id, false}}), std::nullopt);
    EXPECT_NE(queue->workspace().revision, after.revision);
    // An unchanged modification time stands for no write having happened.
    EXPECT_EQ(fs::last_write_time(fixture.workspaceFile()), written);

    // A new queue made from the same files sees the same workspace.
    const auto again = fixture.make();
    ASSERT_EQ(again->loadPersisted(), std::nullopt);
    EXPECT_EQ(again->workspace().queues, queue->workspace().queues);
}

TEST_F(JobQueueWorkspaceEditTest, RowEditsAreSavedBeforeTheyShow) {
    ASSERT_EQ(edit({Edit::CreateQueue{"Night"}}), std::nullopt);
    const std::string night = queue->workspace().queues[0].id;
    // Holds the target from before the assignment, to compare its revision afterwards.
    const auto revision = targetOf("queued");
    ASSERT_EQ(edit({Edit::AssignQueue{night, {targetOf("queued")}}}), std::nullopt);
    EXPECT_EQ(queue->list()[1].queueId, night);
    EXPECT_EQ(queue->list()[1].capture->queueId, night);
    // Reads the rows back from disk, which shows that the assignment reached the file and not just
    // the list in memory.
    EXPECT_EQ(fixture.savedRows()[1].queueId, night);
    EXPECT_NE(targetOf("queued").revision, revision.revision);  // the row moved

    // Removing the queue keeps the row resolvable; it is listed without it.
    ASSERT_EQ(edit({Edit::RemoveQueue{night}}), std::nullopt);
    EXPECT_FALSE(queue->list()[1].queueId);
    // The saved row still names the removed queue, and that id counts as known because the
    // definitions remember it.
    EXPECT_FALSE(queue->unresolvedWorkspace(fixture.savedRows()[1]));
    // Removing a queue does not rewrite the rows; the id is left out when they are listed.
    EXPECT_EQ(fixture.savedRows()[1].queueId, night);
}

TEST_F(JobQueueWorkspaceEditTest, AFailedSaveChangesNothing) {
    // A first successful edit puts a workspace file on disk, so there are contents to compare
    // after the failures.
    ASSERT_EQ(edit({Edit::CreateQueue{"Night"}}), std::nullopt);
    const auto workspace = queue->workspace();
    const auto rows = queue->list(true);
    const auto file = testkit::readFile(fixture.workspaceFile());
    const EngineError saveFailed = EngineError::http(std::string(QueueMessages::workspaceSaveFailed));

    // Switched on only after the setup edit, which needs a working save.
    fixture.fileSystem->failSaves = true;
    EXPECT_EQ(edit({Edit::CreateQueue{"Morning"}}), saveFailed);
    // This edit and the next change rows, while the one before changes definitions, so both kinds
    // of save are made to fail. Each is otherwise valid, so the save error is not masked by a
    // refusal.
    EXPECT_EQ(edit({Edit::AssignQueue{workspace.queues[0].id, {targetOf("queued")}}}), saveFailed);
    EXPECT_EQ(edit({Edit::SetDestination{targetOf("waiting"), DownloadDestination{std::nullopt, "Clip", {}}}}),
              saveFailed);
    // The state in memory must match what it was before the three attempts, as must the files
    // below; otherwise the desktop would show edits that are lost at the next start.
    EXPECT_EQ(queue->workspace(), workspace);
    EXPECT_EQ(queue->list(true), rows);
    EXPECT_EQ(testkit::readFile(fixture.workspaceFile()), file);
    EXPECT_FALSE(fixture.savedRows()[1].queueId);
}

TEST_F(JobQueueWorkspaceEditTest, AnUnreadableWorkspaceRefusesEditsAndNewWork) {
    // The text is well-formed JSON, yet loading does not accept it as a workspace, so being
    // parseable is not enough.
    testkit::writeFile(fixture.workspaceFile(), R"({"queues":[{"id":"x","name":"Night","stopped":false}],"categories":[]})");
    // The queue from the setup loaded before this file was written, so a second one has to read
    // it.
    const auto reopened = fixture.make();
    // Loading still succeeds. The problem is reported through the workspace's reason, so the rows
    // stay usable.
    ASSERT_EQ(reopened->loadPersisted(), std::nullopt);
    const auto workspace = reopened->workspace();
    EXPECT_EQ(workspace.unavailableReason, QueueMessages::workspaceUnreadable);
    EXPECT_EQ(workspace.revision, "");
    // The empty revision matches the one just reported, so the refusal is for the unavailable
    // workspace and not for a stale revision.
    EXPECT_EQ(reopened->editWorkspace({Edit::CreateQueue{"Morning"}}, ""),
              EngineError::http(std::string(QueueMessages::workspaceUnavailable)));
    EXPECT_THROW(reopened->resolveWorkspaceIntent(testkit::sampleQueueCapture("new")), EngineError);
    // The file is left for the user to restore.
    EXPECT_NE(testkit::readFile(fixture.workspaceFile()).find("Night"), std::string::npos);
}

TEST_F(JobQueueWorkspaceEditTest, RowsNamingAnUnknownQueueMakeTheWorkspaceUnavailable) {
    auto row = sampleQueueRow("lost", State::done);
    // Shaped like a real id but neither a current nor a removed queue, which is what sets it apart
    // from the removed queue in the earlier test.
    row.queueId = "77777777-7777-4777-8777-777777777777";
    fixture.writeRows({row});
    const auto reopened = fixture.make();
    ASSERT_EQ(reopened->loadPersisted(), std::nullopt);
    EXPECT_TRUE(reopened->workspace().unavailableReason);
    // The row is still listed, with a message explaining its state, rather than dropped.
    EXPECT_EQ(reopened->list()[0].message, QueueMessages::unresolvedRow);
}

}  // namespace
}  // namespace tavro
