// Library reviews over real finished downloads: files fetched from a local
// nginx by the real engine and queue, then removed from the history, their
// failed rows saved for retry, the retries started through a saved review
// and downloaded again, and the failed rows retired. Reviews change rows,
// never files: the jobs' own files, a hard link to one of them, a file
// replaced under a row and files outside the jobs' folders stay as they were.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "core/queue/job_queue.h"
#include "core/runtime/timer_scheduler.h"
#include "tests/support/engine_media.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using Ids = std::vector<std::string>;
using namespace std::chrono_literals;

std::string bytesOf(std::size_t size, unsigned seed) { return testkit::patternedBytes(size, seed); }
void writeFile(const fs::path& file, const std::string& bytes) { testkit::placeFile(file, bytes); }
using testkit::readFile;

// Every regular file under the folders with its bytes.
std::map<fs::path, std::string> filesUnder(const std::vector<fs::path>& folders) {
    std::map<fs::path, std::string> files;
    for (const auto& folder : folders)
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) files[entry.path()] = readFile(entry.path());
    return files;
}

class JobQueueReviewsServedTest : public ::testing::Test {
protected:
    JobQueueReviewsServedTest() {
        for (int i = 0; i < 3; ++i) writeFile(www / ("done" + std::to_string(i) + ".bin"), bytesOf(300'000, i));
        server = std::make_unique<testkit::NginxServer>(testkit::NginxOptions{.root = www});
        JobQueueOptions options;
        options.outputDirectory = out;
        options.persistURL = work.path() / "support" / "jobs.json";
        options.probeURL = fs::path("/usr/bin/ffprobe");
        options.maxConcurrent = 2;
        fs::create_directories(options.persistURL->parent_path());
        fs::create_directories(out);
        queue = JobQueue::create(engine, scheduler, std::move(options));
    }

    CaptureJob capture(const std::string& jobId, const std::string& file) const {
        CaptureJob job;
        job.jobId = jobId;
        job.kind = MediaKind::file;
        job.pageTitle = "Item " + jobId;
        job.source.url = server->url("/" + file);
        job.selection = Selection{};
        return job;
    }

    bool waitFor(const std::function<bool(const std::vector<JobSummary>&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done(queue->list())) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    static bool settled(const JobSummary& row) {
        return (row.state == State::done && row.verified.has_value()) || row.state == State::error;
    }

    JobSummary rowOf(const std::string& jobId) const {
        for (const auto& row : queue->list())
            if (row.jobId == jobId) return row;
        ADD_FAILURE() << "no row " << jobId;
        return {};
    }

    // The outcome's rows as "id: message", accepted or not.
    std::vector<std::string> reviewAndApply(const std::string& scope, const std::string& action, const Ids& chosen,
                                            const std::optional<Ids>& offered = std::nullopt) {
        const auto reviewed = queue->createJobReview(scope, action, true, offered);
        const auto* review = std::get_if<OutboundMessage::JobReview>(&reviewed.at(0).value);
        if (!review) {
            ADD_FAILURE() << "no review for " << scope << " " << action;
            return {};
        }
        const auto applied = queue->applyJobReview(review->snapshot.reviewId, chosen, true);
        std::vector<std::string> lines;
        for (const auto& row : std::get<OutboundMessage::JobReviewResult>(applied.at(0).value).outcome.rows)
            lines.push_back(row.jobId + ": " + row.message);
        return lines;
    }

    testkit::TempFolder work{"tavro-reviews-served"};
    fs::path www = work.path() / "www";
    fs::path out = work.path() / "out";
    fs::path outside = work.path() / "elsewhere";
    std::unique_ptr<testkit::NginxServer> server;
    TimerScheduler scheduler;
    Engine engine = testkit::makeServedEngine(work.path() / "scratch");
    std::shared_ptr<JobQueue> queue;
};

TEST_F(JobQueueReviewsServedTest, RemoveRetryRedownloadAndRetireLeaveEveryFileAlone) {
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(queue->enqueueDownload(capture("d" + std::to_string(i), "done" + std::to_string(i) + ".bin")),
                  std::nullopt);
    // Not served yet: these fail.
    ASSERT_EQ(queue->enqueueDownload(capture("e0", "late0.bin")), std::nullopt);
    ASSERT_EQ(queue->enqueueDownload(capture("e1", "late1.bin")), std::nullopt);
    ASSERT_TRUE(waitFor([](const std::vector<JobSummary>& rows) {
        return rows.size() == 5 && std::all_of(rows.begin(), rows.end(), settled);
    }));
    for (int i = 0; i < 3; ++i) {
        const auto row = rowOf("d" + std::to_string(i));
        ASSERT_EQ(row.state, State::done) << row.message.value_or("");
        ASSERT_TRUE(row.path);
        EXPECT_EQ(readFile(*row.path), bytesOf(300'000, static_cast<unsigned>(i)));
    }
    EXPECT_EQ(rowOf("e0").state, State::error);
    EXPECT_EQ(rowOf("e1").state, State::error);

    // A hard link to d0's file outside the jobs' folders, d1's file replaced
    // by another of the same name, a file of the user's beside the
    // downloads and one elsewhere.
    const fs::path d0 = *rowOf("d0").path;
    const fs::path d1 = *rowOf("d1").path;
    fs::create_directories(outside);
    fs::create_hard_link(d0, outside / "d0-link.bin");
    fs::remove(d1);
    writeFile(d1, "the user's own file now");
    writeFile(out / "notes.txt", "the user's notes");
    writeFile(outside / "keep.bin", bytesOf(1000, 99));
    const auto before = filesUnder({out, outside});

    // Remove: two finished downloads leave the history, their files stay.
    EXPECT_EQ(reviewAndApply("library", "removeHistory", {"d0", "d1"}), (std::vector<std::string>{
                                                                            "d0: Accepted", "d1: Accepted"}));
    EXPECT_EQ(filesUnder({out, outside}), before);
    EXPECT_EQ(fs::hard_link_count(d0), 2u);

    // Retry: the failed rows are saved for later under new ids; a finished
    // row cannot be chosen.
    const auto reviewed = queue->createJobReview("library", "saveRetries", true, std::nullopt);
    const auto& snapshot = std::get<OutboundMessage::JobReview>(reviewed.at(0).value).snapshot;
    std::map<std::string, bool> selectable;
    for (const auto& row : snapshot.rows) selectable[row.jobId] = row.canSelect;
    EXPECT_EQ(selectable, (std::map<std::string, bool>{{"d2", false}, {"e0", true}, {"e1", true}}));
    const auto applied = queue->applyJobReview(snapshot.reviewId, {"e0", "e1", "d2"}, true);
    const auto& outcome = std::get<OutboundMessage::JobReviewResult>(applied.at(0).value).outcome;
    ASSERT_EQ(outcome.rows.size(), 3u);
    EXPECT_TRUE(outcome.rows[0].accepted);
    EXPECT_TRUE(outcome.rows[1].accepted);
    EXPECT_FALSE(outcome.rows[2].accepted);
    Ids retries;
    for (const auto& row : queue->list())
        if (row.state == State::waiting) retries.push_back(row.jobId);
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_EQ(filesUnder({out, outside}), before);

    // Redownload: the links work now; a saved review starts both retries
    // and the queue fetches them again.
    writeFile(www / "late0.bin", bytesOf(250'000, 10));
    writeFile(www / "late1.bin", bytesOf(250'000, 11));
    EXPECT_EQ(reviewAndApply("saved", "start", retries),
              (std::vector<std::string>{retries[0] + ": Accepted", retries[1] + ": Accepted"}));
    ASSERT_TRUE(waitFor([&](const std::vector<JobSummary>& rows) {
        return std::all_of(rows.begin(), rows.end(), settled);
    }));
    std::set<std::string> fetched;
    for (const auto& id : retries) {
        const auto row = rowOf(id);
        ASSERT_EQ(row.state, State::done) << row.message.value_or("");
        ASSERT_TRUE(row.path);
        fetched.insert(readFile(*row.path));
    }
    EXPECT_EQ(fetched, (std::set<std::string>{bytesOf(250'000, 10), bytesOf(250'000, 11)}));

    // Retire: the failed rows leave the history; nothing else changes.
    auto now = filesUnder({out, outside});
    EXPECT_EQ(reviewAndApply("library", "removeHistory", {"e0", "e1"}),
              (std::vector<std::string>{"e0: Accepted", "e1: Accepted"}));
    EXPECT_EQ(filesUnder({out, outside}), now);
    for (const auto& [path, bytes] : before) EXPECT_EQ(now.at(path), bytes) << path;
    Ids left;
    for (const auto& row : queue->list()) left.push_back(row.jobId);
    EXPECT_EQ(left, (Ids{"d2", retries[0], retries[1]}));
}

}  // namespace
}  // namespace tavro
