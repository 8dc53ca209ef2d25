// Where a job's files go and whether a new download's workspace intent still
// holds: one folder rule for every caller, and the refusals of stale or
// unsafe intents.

#include "core/queue/queue_workspace.h"

#include <gtest/gtest.h>

#include "core/model/destination_preflight.h"
#include "core/model/download_destination_rules.h"
#include "core/model/engine_error.h"
#include "core/queue/queue_messages.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::sampleQueueCapture;

// The first two ids name the queue and the category that stateWithWorkspace defines. The third is
// listed there only among the removed queues, so it stands for a known but removed queue in a
// queueId field and for an unknown category in a categoryId field. The folder test builds its own
// definitions and uses it as an ordinary category id.
const std::string queueId = "11111111-1111-4111-8111-111111111111";
const std::string categoryId = "22222222-2222-4222-8222-222222222222";
const std::string removedId = "33333333-3333-4333-8333-333333333333";

// Gives a new state on each call, so a refusal case can spoil its copy without touching the next.
// The category carries both a folder and a page host; the host is what the page-host test matches
// against.
QueueState stateWithWorkspace() {
    QueueState state;
    state.outputDirectory = "/srv/downloads";
    state.workspaceDefinitions.queues = {{queueId, "Night", false}};
    state.workspaceDefinitions.categories = {{categoryId, "Music", "/srv/music", "music.example"}};
    state.workspaceDefinitions.removedQueueIds = std::set<std::string>{removedId};
    return state;
}

// The folder is chosen by falling through: the destination's folder, then the category's, then the
// default output. Whichever wins is then resolved, so inputs written through the link are expected
// under the real folder.
TEST(QueueWorkspaceTest, EffectiveFolderPrefersDestinationThenCategoryThenDefault) {
    testkit::TempFolder folder("tavro-folders");
    fs::create_directories(folder.path() / "real" / "inner");
    fs::create_directory_symlink(folder.path() / "real", folder.path() / "link");
    // The temporary folder's own path may pass through a link on some systems, so the expected
    // paths start from its resolved form too.
    const fs::path real = fs::canonical(folder.path() / "real");

    DownloadWorkspaceDefinitions definitions;
    definitions.categories = {{categoryId, "Music", (folder.path() / "link" / "inner").string(), std::nullopt},
                              {removedId, "Plain", std::nullopt, std::nullopt}};
    const fs::path output = folder.path() / "link";
    // The empty last piece leaves a trailing separator on the folder. The expected path has none,
    // so the separator must be dropped along with the link.
    const DownloadDestination named{(folder.path() / "link" / "inner" / "").string(), "clip", {}};
    const DownloadDestination unnamed{std::nullopt, "clip", {}};
    struct Case {
        const char* what;
        std::optional<DownloadDestination> destination;
        std::optional<std::string> category;
        fs::path expected;
    };
    // The first row pairs the named destination with the category that has no folder: had the
    // destination been ignored, the result would be real, not real/inner. An id that no category
    // has falls back to the default folder here without an error; refusing it is left to
    // resolveWorkspaceIntent.
    const Case cases[] = {
        {"destination folder wins", named, removedId, real / "inner"},
        {"destination without folder", unnamed, categoryId, real / "inner"},
        {"category folder", std::nullopt, categoryId, real / "inner"},
        {"category without folder", std::nullopt, removedId, real},
        {"unknown category", std::nullopt, std::string("nope"), real},
        {"nothing", std::nullopt, std::nullopt, real},
    };
    for (const auto& c : cases)
        EXPECT_EQ(effectiveFolder(definitions, output, c.destination, c.category), c.expected) << c.what;
    // A folder that does not exist yet is still given in standard form.
    EXPECT_EQ(effectiveFolder(definitions, output / "new" / ".." / "later", std::nullopt, std::nullopt),
              real / "later");
}

// Each case changes one thing in a fresh state or capture and expects resolveWorkspaceIntent to
// throw. Most refusals share the kind badManifest, so the message is compared as well to show
// which rule spoke.
TEST(QueueWorkspaceTest, IntentsAreRefusedWhenStaleOrUnsafe) {
    struct Case {
        const char* what;
        std::function<void(QueueState&, CaptureJob&)> setUp;
        EngineError::Case kind;
        std::string message;
    };
    // The removed queue is refused for a new download even though unresolvedWorkspace accepts the
    // same id on an existing row. The category case uses that id too, where it is simply not among
    // the defined categories.
    const Case cases[] = {
        {"unreadable library", [](QueueState& s, CaptureJob&) { s.snapshotReadFailed = true; },
         EngineError::Case::http, std::string(QueueMessages::libraryUnreadable)},
        {"unreadable workspace", [](QueueState& s, CaptureJob&) { s.workspaceReadFailed = true; },
         EngineError::Case::badManifest, std::string(QueueMessages::workspaceUnreadableForAdmission)},
        {"relative folder", [](QueueState&, CaptureJob& c) { c.destination = DownloadDestination{"x/y", {}, {}}; },
         EngineError::Case::badManifest, std::string(DestinationMessages::folder)},
        {"parent folder piece",
         [](QueueState&, CaptureJob& c) { c.destination = DownloadDestination{"/srv/../etc", {}, {}}; },
         EngineError::Case::badManifest, std::string(DestinationMessages::folder)},
        {"hidden file name", [](QueueState&, CaptureJob& c) { c.destination = DownloadDestination{{}, ".clip", {}}; },
         EngineError::Case::badManifest, std::string(DestinationMessages::filename)},
        {"file name with a folder",
         [](QueueState&, CaptureJob& c) { c.destination = DownloadDestination{{}, "a/b", {}}; },
         EngineError::Case::badManifest, std::string(DestinationMessages::filename)},
        {"browser name on media", [](QueueState&, CaptureJob& c) { c.suggestedFilename = "a.zip"; },
         EngineError::Case::badManifest, std::string(DestinationMessages::browserFilename)},
        {"removed queue", [](QueueState&, CaptureJob& c) { c.queueId = removedId; }, EngineError::Case::badManifest,
         std::string(QueueMessages::queueChanged)},
        {"unknown category", [](QueueState&, CaptureJob& c) { c.categoryId = removedId; },
         EngineError::Case::badManifest, std::string(QueueMessages::categoryChanged)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QueueState state = stateWithWorkspace();
        CaptureJob capture = sampleQueueCapture("job");
        c.setUp(state, capture);
        try {
            resolveWorkspaceIntent(state, capture);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

// The category is filled in from the host of the page address, and only when the capture names
// none. A destination with its own folder does not prevent it.
TEST(QueueWorkspaceTest, AnIntentWithoutCategoryTakesTheOneOfItsPageHost) {
    const QueueState state = stateWithWorkspace();
    auto capture = sampleQueueCapture("job");
    // The category's host is stored as music.example, so this match shows that letter case is
    // ignored.
    capture.pageUrl = "https://MUSIC.example/track/1";
    capture.queueId = queueId;
    capture.destination = DownloadDestination{"/srv/elsewhere", "Clip", DownloadDestination::Collision::fail};
    auto resolved = resolveWorkspaceIntent(state, capture);
    EXPECT_EQ(resolved.categoryId, categoryId);
    // Clearing the one field that was filled in lets a comparison of the whole capture show that
    // the queue, destination and the rest came through untouched.
    resolved.categoryId.reset();
    EXPECT_EQ(resolved, capture);  // nothing else changes

    capture.pageUrl = "https://sub.music.example/track/1";  // exact hosts only
    EXPECT_FALSE(resolveWorkspaceIntent(state, capture).categoryId);
    capture.pageUrl = "";
    EXPECT_FALSE(resolveWorkspaceIntent(state, capture).categoryId);
}

// One row is changed step by step, so each expectation depends on the ids left by the steps before
// it. A row without ids has nothing to resolve.
TEST(QueueWorkspaceTest, OnlyNamesNeitherDefinedNorRemovedAreUnresolved) {
    const QueueState state = stateWithWorkspace();
    const auto& definitions = state.workspaceDefinitions;
    auto row = testkit::sampleQueueRow("job", JobSummary::State::done);
    EXPECT_FALSE(unresolvedWorkspace(definitions, row));
    row.queueId = queueId;
    EXPECT_FALSE(unresolvedWorkspace(definitions, row));
    row.queueId = removedId;
    EXPECT_FALSE(unresolvedWorkspace(definitions, row));
    row.categoryId = removedId;  // removed queue id, not a removed category id
    EXPECT_TRUE(unresolvedWorkspace(definitions, row));
    // The queue is still the removed one, so this result shows that the category alone made the
    // row unresolved. The next step then isolates the queue in the same way.
    row.categoryId = categoryId;
    EXPECT_FALSE(unresolvedWorkspace(definitions, row));
    row.queueId = "44444444-4444-4444-8444-444444444444";
    EXPECT_TRUE(unresolvedWorkspace(definitions, row));
    EXPECT_TRUE(unresolvedWorkspace(DownloadWorkspaceDefinitions{}, row));
}

TEST(QueueWorkspaceTest, PreflightChecksTheEffectiveFolder) {
    testkit::QueueFixture fixture;
    fs::create_directories(fixture.support() / "music");
    const auto workspace = [&] {
        const auto queue = fixture.make();
        EXPECT_EQ(queue->loadPersisted(), std::nullopt);
        return queue;
    }();
    // The edit is made against the revision just read from the same queue. It carries no id for
    // the new category, which is why the id is read back afterwards.
    const auto created = workspace->editWorkspace(
        {DownloadWorkspaceEdit::CreateCategory{"Plain", std::nullopt, std::nullopt}}, workspace->workspace().revision);
    ASSERT_EQ(created, std::nullopt);
    const std::string plain = workspace->workspace().categories.front().id;

    // A category without a folder checks the default output folder.
    EXPECT_EQ(workspace->preflightDestination(std::nullopt, plain, std::nullopt), std::nullopt);
    const DownloadDestination music{(fixture.support() / "music").string(), std::nullopt, {}};
    EXPECT_EQ(workspace->preflightDestination(music, plain, 1024), std::nullopt);
    // A relative folder is never resolved against the working folder.
    const DownloadDestination relative{"music", std::nullopt, {}};
    // The relative folder comes back as it was written, so the preflight can see that it is not
    // absolute and refuse it.
    EXPECT_EQ(workspace->effectiveFolder(relative, plain), fs::path("music"));
    const auto refusal = workspace->preflightDestination(relative, plain, std::nullopt);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind(), EngineError::Case::http);
    EXPECT_EQ(refusal->message(), PreflightMessages::absoluteFolder);
    // Shifting 1 by 62 gives 4611686018427387904 bytes, more than the test's disk can have free,
    // and still fits the signed type. The same folder passed above when no size was given.
    const auto full = workspace->preflightDestination(std::nullopt, plain, std::int64_t{1} << 62);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->message(), PreflightMessages::space);
}

}  // namespace
}  // namespace tavro
