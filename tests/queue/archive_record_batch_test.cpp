// Records of finished downloads that gather are written together in one
// write, each caller still learning its own outcome. Records gather for an
// hour here, so what ends their gathering is always the test's own step.

#include "core/queue/archive_record_batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;

CaptureJob fileJob(int i) {
    CaptureJob job;
    job.jobId = "job-" + std::to_string(i);
    job.kind = MediaKind::file;
    job.source.url = "https://files.example/f" + std::to_string(i) + ".bin";
    return job;
}

std::vector<MediaArchive::Artifact> artifactsOf(const fs::path& file) {
    return MediaArchive::measure(fileJob(0), file);
}

struct Outcome {
    bool written = false;
    std::string failure;
};

constexpr auto forAnHour = std::chrono::milliseconds(std::chrono::hours(1));

// Starts records of `count` distinct jobs (each of file `file`) that would
// gather for an hour, and answers once all of them wait.
class GatheringRecords {
public:
    GatheringRecords(ArchiveRecordBatch& batch, const MediaArchive& archive, const fs::path& file, int count)
        : outcomes_(static_cast<std::size_t>(count)) {
        const auto artifacts = artifactsOf(file);
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([&, artifacts, i] {
                try {
                    batch.record(archive, fileJob(i), artifacts, forAnHour);
                    outcomes_[static_cast<std::size_t>(i)].written = true;
                } catch (const std::exception& error) {
                    outcomes_[static_cast<std::size_t>(i)].failure = error.what();
                }
            });
        }
        EXPECT_TRUE(testkit::queueEventually([&] { return batch.waiting() == static_cast<std::size_t>(count); }));
    }
    // Waits for every record's outcome.
    const std::vector<Outcome>& outcomes() {
        threads_.clear();
        return outcomes_;
    }

private:
    std::vector<Outcome> outcomes_;
    std::vector<std::jthread> threads_;
};

class ArchiveRecordBatchTest : public ::testing::Test {
protected:
    ArchiveRecordBatchTest() { testkit::writeFile(file, std::string(3000, 'f')); }

    TempFolder folder;
    const fs::path file = folder / "f.bin";
    const MediaArchive archive = MediaArchive::besideJobsFile(folder / "jobs.json");
    std::binary_semaphore gate{1};
    ArchiveRecordBatch batch{gate};
};

TEST_F(ArchiveRecordBatchTest, ARecordThatMayNotWaitTakesTheGatheringOnesIntoItsWrite) {
    GatheringRecords gathering(batch, archive, file, 5);
    EXPECT_EQ(batch.writes(), 0u);
    batch.record(archive, fileJob(5), artifactsOf(file));
    for (const auto& outcome : gathering.outcomes()) EXPECT_TRUE(outcome.written) << outcome.failure;
    EXPECT_EQ(batch.writes(), 1u);
    EXPECT_EQ(batch.waiting(), 0u);
    for (int i = 0; i <= 5; ++i) {
        const auto entry = archive.entry(fileJob(i));
        ASSERT_TRUE(entry) << i;
        EXPECT_EQ(entry->artifacts, artifactsOf(file)) << i;
    }
}

TEST_F(ArchiveRecordBatchTest, HurryingWritesTheGatheringRecordsAtOnceAndEveryLaterOneWithoutWaiting) {
    GatheringRecords gathering(batch, archive, file, 4);
    batch.hurry();
    for (const auto& outcome : gathering.outcomes()) EXPECT_TRUE(outcome.written) << outcome.failure;
    EXPECT_EQ(batch.writes(), 1u);

    // Would gather for an hour; a closing queue waits for nobody.
    batch.record(archive, fileJob(4), artifactsOf(file), forAnHour);
    EXPECT_EQ(batch.writes(), 2u);
    for (int i = 0; i <= 4; ++i) EXPECT_TRUE(archive.entry(fileJob(i))) << i;
}

// A queue with nothing left running ends the gathering of what waits: one
// write for those, while a record given afterwards gathers as before.
TEST_F(ArchiveRecordBatchTest, WritingWhatWaitsNowLeavesLaterRecordsToGather) {
    GatheringRecords gathering(batch, archive, file, 3);
    batch.writeWaitingNow();
    for (const auto& outcome : gathering.outcomes()) EXPECT_TRUE(outcome.written) << outcome.failure;
    EXPECT_EQ(batch.writes(), 1u);

    std::atomic<bool> told{false};
    batch.recordLater(archive, fileJob(3), artifactsOf(file), forAnHour,
                      [&told](std::exception_ptr) { told = true; });
    EXPECT_EQ(batch.waiting(), 1u) << "gathers for its hour";
    EXPECT_FALSE(told);
    EXPECT_EQ(batch.writes(), 1u);
    batch.writeWaitingNow();
    EXPECT_TRUE(testkit::queueEventually([&] { return told.load(); }));
    EXPECT_EQ(batch.writes(), 2u);
    for (int i = 0; i <= 3; ++i) EXPECT_TRUE(archive.entry(fileJob(i))) << i;
}

TEST_F(ArchiveRecordBatchTest, AWriteWaitsForTheTurnAtTheFile) {
    gate.acquire();
    std::atomic<bool> returned{false};
    std::jthread writer([&] {
        batch.record(archive, fileJob(0), artifactsOf(file));
        returned = true;
    });
    ASSERT_TRUE(testkit::queueEventually([&] { return batch.writes() == 1u; }));
    EXPECT_FALSE(returned);
    EXPECT_FALSE(archive.entry(fileJob(0)));
    gate.release();
    writer.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(archive.entry(fileJob(0)));
}

TEST_F(ArchiveRecordBatchTest, AFailedWriteFailsEveryRecordItCarriedAndTheNextWriteStartsAfresh) {
    // A folder where the archive file belongs: no write can replace it.
    fs::create_directories(archive.url);
    GatheringRecords gathering(batch, archive, file, 3);
    batch.hurry();
    for (const auto& outcome : gathering.outcomes()) {
        EXPECT_FALSE(outcome.written);
        EXPECT_FALSE(outcome.failure.empty());
    }
    EXPECT_EQ(batch.writes(), 1u);
    EXPECT_EQ(batch.waiting(), 0u);

    fs::remove(archive.url);
    batch.record(archive, fileJob(3), artifactsOf(file));
    EXPECT_TRUE(archive.entry(fileJob(3)));
    EXPECT_FALSE(archive.entry(fileJob(0)));
}

TEST_F(ArchiveRecordBatchTest, RecordsThatDoNotWaitGatherWithTheOthersAndEachLearnsItsOutcome) {
    // Two records that return at once, then one that may not wait: one
    // write carries all three, and each callback hears it was written.
    std::mutex mutex;
    std::vector<std::string> told;
    const auto tell = [&](int i) {
        return [&, i](std::exception_ptr failure) {
            const std::lock_guard guard(mutex);
            told.push_back(std::to_string(i) + (failure ? " failed" : " written"));
        };
    };
    batch.recordLater(archive, fileJob(0), artifactsOf(file), forAnHour, tell(0));
    batch.recordLater(archive, fileJob(1), artifactsOf(file), forAnHour, tell(1));
    EXPECT_EQ(batch.waiting(), 2u);
    batch.record(archive, fileJob(2), artifactsOf(file));
    batch.finish();
    EXPECT_EQ(batch.writes(), 1u);
    EXPECT_EQ(told, (std::vector<std::string>{"0 written", "1 written"}));
    for (int i = 0; i <= 2; ++i) EXPECT_TRUE(archive.entry(fileJob(i))) << i;

    // A write that fails tells each record that waited; after finish() the
    // outcome comes on the caller's own thread, before the call returns.
    fs::remove(archive.url);
    fs::create_directories(archive.url);
    told.clear();
    batch.recordLater(archive, fileJob(3), artifactsOf(file), forAnHour, tell(3));
    EXPECT_EQ(told, (std::vector<std::string>{"3 failed"}));
    EXPECT_EQ(batch.waiting(), 0u);
}

TEST_F(ArchiveRecordBatchTest, FinishingWritesTheGatheringRecordsAndWaitsForTheirCallbacks) {
    std::atomic<int> told{0};
    for (int i = 0; i < 3; ++i)
        batch.recordLater(archive, fileJob(i), artifactsOf(file), forAnHour, [&](std::exception_ptr failure) {
            // A slow callback: finish() still returns only after it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!failure) ++told;
        });
    batch.finish();
    EXPECT_EQ(told, 3);
    EXPECT_EQ(batch.writes(), 1u);
    EXPECT_EQ(batch.waiting(), 0u);
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
