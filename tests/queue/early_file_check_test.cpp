// A media check begun before its row is finished: its finding reaches the
// row's check on whichever side comes last, counts only for a file with the
// identity it checked, and a stop from either side ends its probe.

#include "core/queue/early_file_check.h"
#include "core/queue/file_verification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/util/clock.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using Finding = std::optional<FileCheck>;

struct ProbedClip {
    testkit::TempFolder folder{"tavro-early-check"};
    fs::path gate = folder.path() / "gate";
    // Answers a duration once the gate exists; never on its own, since the
    // probe's clock below does not run.
    fs::path probe = testkit::writeShellScript(
        folder.path() / "ffprobe", "while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done\necho 2.5\n");
    fs::path media = folder.path() / "clip.mp4";
    ManualMonotonicClock clock;

    ProbedClip() { std::ofstream(media, std::ios::binary) << std::string(20'000, 'm'); }
    void open() const { std::ofstream(gate).put('1'); }
};

TEST(EarlyFileCheckTest, TheFindingReachesTheFollowerOnWhicheverSideEndsLastAndCountsOnlyForTheSameFile) {
    for (const bool followFirst : {true, false}) {
        SCOPED_TRACE(followFirst ? "followed while it runs" : "followed after it ended");
        ProbedClip setup;
        EarlyFileCheck early(setup.probe, 1);
        EXPECT_TRUE(early.checksWith(setup.probe, 1));
        EXPECT_FALSE(early.checksWith(setup.probe, 2));
        EXPECT_FALSE(early.checksWith(std::nullopt, 1));

        std::promise<std::pair<Finding, std::thread::id>> followed;
        const EarlyFileCheck::Follower follower = [&](const Finding& finding) {
            followed.set_value({finding, std::this_thread::get_id()});
        };
        std::thread::id checkThread;
        std::thread check([&] {
            checkThread = std::this_thread::get_id();
            early.run(setup.media, 10, {}, setup.clock);
        });
        if (followFirst) {
            ASSERT_TRUE(early.follow(follower, {}));
            setup.open();
            check.join();
            const auto [finding, thread] = followed.get_future().get();
            EXPECT_EQ(thread, checkThread);
            ASSERT_TRUE(finding);
            EXPECT_EQ(finding, early.finding());
        } else {
            setup.open();
            check.join();
            EXPECT_FALSE(early.follow(follower, {}));
        }
        const Finding finding = early.finding();
        ASSERT_TRUE(finding);
        EXPECT_EQ(finding->verdict, FileCheck::Verdict::verified);
        EXPECT_EQ(finding->durationSeconds, 2.5);

        // Moved within its volume it is the same file; appended to, it is not.
        const fs::path moved = setup.folder.path() / "published.mp4";
        fs::rename(setup.media, moved);
        EXPECT_EQ(stillHolds(finding, moved), finding);
        EXPECT_FALSE(stillHolds(finding, setup.media));
        std::ofstream(moved, std::ios::binary | std::ios::app) << "tail";
        EXPECT_FALSE(stillHolds(finding, moved));
        EXPECT_FALSE(stillHolds(std::nullopt, moved));
    }
}

TEST(EarlyFileCheckTest, AStopOfTheAttemptOrOfTheFollowerEndsTheProbeWithoutAFinding) {
    for (const bool byFollower : {true, false}) {
        SCOPED_TRACE(byFollower ? "the follower's stop" : "the attempt's stop");
        ProbedClip setup;
        EarlyFileCheck early(setup.probe, 1);
        std::stop_source attempt;
        std::stop_source follower;
        std::promise<Finding> followed;
        ASSERT_TRUE(early.follow([&](const Finding& finding) { followed.set_value(finding); }, follower.get_token()));
        std::thread check([&] { early.run(setup.media, 10, attempt.get_token(), setup.clock); });
        // The gate never opens: only the stop can end the probe.
        (byFollower ? follower : attempt).request_stop();
        check.join();
        EXPECT_EQ(followed.get_future().get(), std::nullopt);
        EXPECT_EQ(early.finding(), std::nullopt);
    }
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
