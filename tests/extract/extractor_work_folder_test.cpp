/*
 * Exercises the private work folders that extractor runs use and the sweep that clears away
 * leftovers. A folder object makes its own directory under a shared base, keeps it locked while it
 * lives and removes it when destroyed. The sweep tests put held and abandoned entries side by side
 * in one base, run the sweep and check which remain. The system's flock command plays the other
 * process, both to probe a lock and to hold one.
 */
#include "core/extract/extractor_work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/media/child_process_runner.h"
#include "core/util/cancellation.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

TEST(ExtractorWorkFolderTest, RunFoldersArePrivateAndGoAway) {
    testkit::TempFolder scratch;
    const auto base = scratch.path() / "base";
    fs::path made;
    {
        ExtractorWorkFolder folder(base, ExtractorWorkFolderNames::runPrefix);
        made = folder.path();
        struct stat info {};
        ASSERT_EQ(::stat(base.c_str(), &info), 0);
        // The mask drops the file type bits that st_mode also carries; 0700 means owner access and
        // nothing for group or others.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(made.filename().string().starts_with("tavro-extractor-"));
        ExtractorWorkFolder other(base, ExtractorWorkFolderNames::runPrefix);
        EXPECT_NE(other.path(), made);
    }
    EXPECT_FALSE(fs::exists(made));

    // A base planted as a link to somewhere else is refused.
    const auto elsewhere = scratch.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, scratch.path() / "linked");
    // Throwing is not enough on its own: the emptiness check below shows that no folder was made
    // through the link first.
    EXPECT_THROW(ExtractorWorkFolder(scratch.path() / "linked", ExtractorWorkFolderNames::runPrefix),
                 std::system_error);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The exit status of `flock -n <folder> true`: 1 while someone holds the
// folder's lock, 0 when it is free.
int lockProbe(const fs::path& folder) {
    ChildProcessRequest request;
    request.executable = "/usr/bin/flock";
    // With -n, flock gives up at once on a held lock instead of waiting for it.
    request.arguments = {"-n", folder.string(), "true"};
    request.timeout = std::chrono::seconds(30);
    return runChildProcess(request).exitStatus;
}

TEST(ExtractorWorkFolderTest, TheSweepLeavesFoldersOfLiveRunsInThisProcess) {
    testkit::TempFolder scratch;
    const auto base = scratch.path() / "base";
    ExtractorWorkFolder run(base, ExtractorWorkFolderNames::runPrefix);
    ExtractorWorkFolder subtitles(base, ExtractorWorkFolderNames::subtitlePrefix);
    { std::ofstream(run.path() / "cookies.txt") << "sid=1"; }
    fs::create_directories(base / "tavro-extractor-CRASHED" / "deep");
    fs::create_directories(base / "tavro-subtitles-KILLED");
    { std::ofstream(base / "tavro-extractor-stray") << "x"; }
    fs::create_directories(base / "unrelated");

    ExtractorWorkFolder::sweep(base);

    EXPECT_TRUE(fs::exists(run.path() / "cookies.txt"));
    EXPECT_TRUE(fs::exists(subtitles.path()));
    EXPECT_FALSE(fs::exists(base / "tavro-extractor-CRASHED"));
    EXPECT_FALSE(fs::exists(base / "tavro-subtitles-KILLED"));
    EXPECT_FALSE(fs::exists(base / "tavro-extractor-stray"));
    EXPECT_TRUE(fs::exists(base / "unrelated"));
    // The lock is the kernel's, seen from another process too.
    EXPECT_EQ(lockProbe(run.path()), 1);
}

TEST(ExtractorWorkFolderTest, TheSweepLeavesAFolderAnotherProcessHolds) {
    testkit::TempFolder scratch;
    const auto base = scratch.path() / "base";
    // Made first, because create_directories below would otherwise create the base itself with
    // ordinary permissions.
    ExtractorWorkFolder::prepareBase(base);
    const auto held = base / "tavro-extractor-OTHER1";
    fs::create_directories(held);
    const auto ready = scratch.path() / "ready";
    const auto release = scratch.path() / "release";

    ChildProcessRequest holder;
    holder.executable = "/usr/bin/flock";
    // flock takes the folder's lock before it starts the shell, so the "ready" file proves the
    // lock is held. The shell then keeps it until "release" appears.
    holder.arguments = {held.string(), "/bin/sh", "-c",
                        "touch '" + ready.string() + "'; while [ ! -e '" + release.string() +
                            "' ]; do sleep 0.02; done"};
    holder.timeout = std::chrono::seconds(120);
    // If the assertion below fails, the jthread's destructor requests a stop, which reaches the
    // holder through the token.
    std::jthread other([&](std::stop_token stop) {
        try {
            runChildProcess(holder, stop);
        } catch (const CancellationError&) {
        }
    });
    // Waits at most 3000 times 10 ms, about 30 seconds.
    for (int i = 0; i < 3000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(ready));

    ExtractorWorkFolder::sweep(base);
    EXPECT_TRUE(fs::exists(held)) << "the other process's run folder was swept";

    { std::ofstream(release) << ""; }
    // The holder must have exited before the second sweep, or its lock could still be in place.
    other.join();
    ExtractorWorkFolder::sweep(base);
    EXPECT_FALSE(fs::exists(held)) << "a folder nobody holds is a leftover";
}

}  // namespace
}  // namespace tavro
