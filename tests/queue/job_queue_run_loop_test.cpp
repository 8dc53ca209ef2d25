// The run loop's guarantees that outcomes alone do not show: progress
// thinned to about four notifications a second plus trailing ones (on the
// manual clock), failures that are not the engine's own shown as one fixed
// sentence with the detail redacted in the log, a cancel whose save failed
// retried and never undone by a restart, and the finished file's check run
// with the queue's lock released.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/queue/attempt_failure.h"
#include "core/model/media_archive.h"
#include "core/queue/job_queue.h"
#include "core/queue/jobs_journal.h"
#include "core/queue/publication_records.h"
#include "core/util/cancellation.h"
#include "core/util/json_fields.h"
#include "core/queue/queue_messages.h"
#include "tests/support/engine_media.h"
#include "tests/support/file_contents.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using testkit::QueueFixture;
using namespace std::chrono_literals;

JobSummary rowOf(const JobQueue& queue, const std::string& jobId) {
    for (const auto& row : queue.list())
        if (row.jobId == jobId) return row;
    ADD_FAILURE() << "no row " << jobId;
    return {};
}

// Waits in real time for work of real threads (downloads, ffprobe); a test
// of what happens, never of how fast.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

CaptureJob fileCapture(const std::string& jobId, const std::string& url) {
    CaptureJob job;
    job.jobId = jobId;
    job.kind = MediaKind::file;
    job.pageTitle = "File " + jobId;
    job.source.url = url;
    job.selection = Selection{};
    return job;
}

// A plain file of `size` bytes that the memory client serves whole.
CaptureJob servedFile(QueueFixture& fixture, const std::string& jobId, std::size_t size) {
    const std::string url = "https://files.example/" + jobId + ".bin";
    fixture.http->add(url, {200}, std::string(size, static_cast<char>('a' + jobId.size() % 26)));
    CaptureJob job = fileCapture(jobId, url);
    job.expectedBytes = static_cast<std::int64_t>(size);
    return job;
}

// Plain files on one connection each (one ranged request per 256 KiB), all
// at once.
void runAllAtOnce(JobQueue& queue, std::int64_t concurrency) {
    DownloadPreferences preferences;
    preferences.maxConcurrent = concurrency;
    preferences.fileConnections = 1;
    queue.setPreferences(preferences);
}

bool allDone(const JobQueue& queue) {
    const auto rows = queue.list();
    return std::all_of(rows.begin(), rows.end(), [](const JobSummary& row) { return row.state == State::done; });
}

// HLS streams on loopback whose segments are handed out only as the test
// releases them, in play order, per stream: the supply of progress follows
// the test's own steps, never how fast the machine fetches, and no stream
// runs out (an ending is a structural change, announced at once, which would
// end the throttle the test counts).
class MeteredSegmentServer {
public:
    MeteredSegmentServer(std::filesystem::path root, int streams) : root_(std::move(root)), allowed_(streams, 0) {
        // Every held request keeps one of the server's threads: room for the
        // engine's pieces in flight on every stream, and idle kept-alive ones.
        server_.new_task_queue = [] { return new httplib::ThreadPool(128); };
        server_.Get(R"(/s(\d+)/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            const int stream = std::stoi(request.matches[1]);
            const std::string name = request.matches[2];
            const fs::path file = root_ / ("s" + std::to_string(stream)) / name;
            if (name.find("..") != std::string::npos || stream < 0 ||
                stream >= static_cast<int>(allowed_.size()) || !fs::is_regular_file(file)) {
                response.status = 404;
                return;
            }
            const bool segment = name.size() > 3 && name.ends_with(".ts");
            if (segment) {
                const int index = std::stoi(name.substr(3, name.size() - 6));
                std::unique_lock lock(mutex_);
                released_.wait(lock, [&] { return stopping_ || index < allowed_[static_cast<std::size_t>(stream)]; });
                if (stopping_) {
                    response.status = 503;
                    return;
                }
            }
            response.set_content(testkit::readFile(file),
                                 segment ? "video/mp2t" : "application/vnd.apple.mpegurl");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("no loopback port");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }

    ~MeteredSegmentServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }

    // Lets the next `count` segments of every stream be served.
    void releaseEach(int count) {
        {
            std::lock_guard lock(mutex_);
            for (int& allowed : allowed_) allowed += count;
        }
        released_.notify_all();
    }

    std::string url(int stream) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/s" + std::to_string(stream) + "/index.m3u8";
    }

private:
    const fs::path root_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::vector<int> allowed_;
    bool stopping_ = false;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(JobQueueRunLoopTest, ProgressOfFourDownloadsNotifiesAboutFourTimesASecondPlusTrailingCalls) {
    QueueFixture fixture;
    testkit::TempFolder media;
    testkit::makeLongHlsPlaylist(media / "s0", 200);
    for (int i = 1; i < 4; ++i)
        fs::copy(media / "s0", media / ("s" + std::to_string(i)), fs::copy_options::recursive);
    MeteredSegmentServer server(media.path(), 4);
    fixture.engine = testkit::makeServedEngine(fixture.support() / "scratch");
    const auto queue = fixture.make();
    DownloadPreferences preferences;
    preferences.maxConcurrent = 4;
    queue->setPreferences(preferences);

    // Trailing notifications run where the manual scheduler runs them: on
    // this thread, inside advance(). Immediate ones come from the engine's.
    const auto testThread = std::this_thread::get_id();
    std::atomic<int> immediate{0};
    std::atomic<int> trailing{0};
    std::atomic<bool> counting{false};
    queue->setOnChange([&] {
        if (!counting) return;
        (std::this_thread::get_id() == testThread ? trailing : immediate)++;
    });
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        CaptureJob stream = fileCapture("p" + n, server.url(i));
        stream.kind = MediaKind::hls;
        ASSERT_EQ(queue->enqueueDownload(stream), std::nullopt);
    }
    fixture.scheduler.runDue();
    server.releaseEach(1);
    ASSERT_TRUE(eventually([&] {
        const auto rows = queue->list();
        return std::all_of(rows.begin(), rows.end(), [](const JobSummary& row) {
            return row.state == State::running && row.segmentsDone.value_or(0) > 0;
        });
    })) << [&] {
        std::string rows;
        for (const auto& row : queue->list())
            rows += row.jobId + " " + std::string(rawValue(row.state)) + " " + std::to_string(row.bytes.value_or(-1)) +
                    " " + row.message.value_or("") + "\n";
        return rows;
    }();
    // Out of a quiet spell, then one second of the queue's clock, moved in
    // small steps, while the four send progress all along.
    fixture.scheduler.advance(1s);
    const auto reportsBefore = fixture.log->events().size();
    const auto progressSoFar = [&] {
        const auto events = fixture.log->events();
        return std::count_if(events.begin() + static_cast<std::ptrdiff_t>(reportsBefore), events.end(),
                             [](const auto& event) { return event.event == "job.progress"; });
    };
    counting = true;
    for (int step = 0; step < 100; ++step) {
        // Every 50 ms of the clock meets fresh progress, however slowly or
        // quickly the machine fetches: one more segment of each stream, and
        // the wait for two of them to be reported.
        if (step % 5 == 0) {
            const auto seen = progressSoFar();
            server.releaseEach(1);
            ASSERT_TRUE(eventually([&] { return progressSoFar() >= seen + 2; }));
        }
        fixture.scheduler.advance(10ms);
    }
    counting = false;
    std::size_t reports = 0;
    const auto events = fixture.log->events();
    for (std::size_t i = reportsBefore; i < events.size(); ++i) reports += events[i].event == "job.progress" ? 1 : 0;

    // 1 s at one call per 0.25 s, the first at once: at most 5 immediate
    // calls decided in it, and at most one trailing call after each of them.
    const auto structural = [&] {
        std::string changes;
        for (std::size_t i = reportsBefore; i < events.size(); ++i)
            if (events[i].event != "job.progress")
                changes += events[i].event + " " + events[i].jobId.value_or("") + " " + events[i].message + "\n";
        return changes;
    };
    // One more may have been decided just before counting began and reached
    // the callback just after, on a thread the machine held back meanwhile.
    EXPECT_LE(immediate.load(), 6) << structural();
    EXPECT_LE(trailing.load(), 5);
    EXPECT_GE(immediate.load(), 2);
    EXPECT_GE(trailing.load(), 1);
    // Far more progress arrived than was announced.
    EXPECT_GT(reports, static_cast<std::size_t>(immediate.load() + trailing.load()) * 2);

    for (int i = 0; i < 4; ++i) EXPECT_EQ(queue->cancel("p" + std::to_string(i)), std::nullopt);
}

TEST(AttemptFailureTest, OnlyTheEnginesOwnErrorsReachTheRowAsTheyAre) {
    const auto of = [](auto error) { return describeAttemptFailure(std::make_exception_ptr(error)); };
    EXPECT_EQ(of(CancellationError()), (AttemptFailure{"cancelled", "cancelled", std::nullopt}));
    EXPECT_EQ(of(EngineError::cancelled()), (AttemptFailure{"cancelled", "cancelled", std::nullopt}));
    EXPECT_EQ(of(EngineError::expired("The link expired.")), (AttemptFailure{"The link expired.", "expired", std::nullopt}));
    EXPECT_EQ(of(EngineError::waitingToStart()).code, "waitingToStart");

    // A library's text may carry a link with its token: the row gets one
    // sentence, the log the text without the token.
    const AttemptFailure other = of(std::runtime_error("GET https://cdn.example/v.bin?token=SECRET123abc: reset"));
    EXPECT_EQ(other.message, std::string(QueueMessages::downloadFailed));
    EXPECT_EQ(other.code, "error");
    ASSERT_TRUE(other.detail);
    EXPECT_EQ(other.detail->find("SECRET123abc"), std::string::npos) << *other.detail;
    EXPECT_NE(other.detail->find("reset"), std::string::npos);
    EXPECT_EQ(of(42).message, std::string(QueueMessages::downloadFailed));

    // What libcurl said about a transport failure stays out of the row and
    // reaches the log redacted.
    const AttemptFailure transport = of(EngineError::http("The request timed out.")
                                            .withDiagnostic("Failed to read https://cdn.example/v?token=SECRET123abc"));
    EXPECT_EQ(transport.message, "The request timed out.");
    EXPECT_EQ(transport.code, "http");
    ASSERT_TRUE(transport.detail);
    EXPECT_EQ(transport.detail->find("SECRET123abc"), std::string::npos) << *transport.detail;
    EXPECT_NE(transport.detail->find("Failed to read"), std::string::npos);

    // A write of our own that finds the disk full reads as the tools' do.
    const AttemptFailure full = of(std::filesystem::filesystem_error(
        "cannot copy", std::filesystem::path("/downloads/a.mp4"), std::make_error_code(std::errc::no_space_on_device)));
    EXPECT_EQ(full.message, "The download folder is full.");
    EXPECT_EQ(of(std::system_error(std::make_error_code(std::errc::io_error))).message,
              std::string(QueueMessages::downloadFailed));
}

TEST(JobQueueRunLoopTest, AFailedDownloadLeavesNoTokenInTheRowTheFileOrTheLog) {
    QueueFixture fixture;
    fixture.http->setArrivalHook([](const HTTPRequest&) {
        throw std::runtime_error("socket layer: GET https://cdn.example/v.bin?token=SECRET123abc failed");
    });
    const auto queue = fixture.make();
    ASSERT_EQ(queue->enqueueDownload(fileCapture("f1", "https://cdn.example/v.bin?token=SECRET123abc")), std::nullopt);
    fixture.scheduler.runDue();
    ASSERT_TRUE(eventually([&] { return rowOf(*queue, "f1").state == State::error; }));
    ASSERT_TRUE(eventually([&] { return queue->outstandingAttemptCount() == 0; }));
    const JobSummary row = rowOf(*queue, "f1");
    ASSERT_TRUE(row.message);
    EXPECT_EQ(row.message->find("SECRET123abc"), std::string::npos);
    EXPECT_FALSE(row.path);
    EXPECT_EQ(fixture.savedRows().at(0).message, row.message);
    bool failureLogged = false;
    for (const auto& event : fixture.log->events()) {
        EXPECT_EQ(event.message.find("SECRET123abc"), std::string::npos) << event.event;
        failureLogged |= event.event == "job.error" && event.jobId == "f1";
    }
    EXPECT_TRUE(failureLogged);
}

TEST(JobQueueRunLoopTest, AnEngineFailureKeepsItsOwnSentenceAndCode) {
    QueueFixture fixture;
    fixture.http->setArrivalHook(
        [](const HTTPRequest&) { throw EngineError::expired("The link expired. Open the page again."); });
    const auto queue = fixture.make();
    ASSERT_EQ(queue->enqueueDownload(fileCapture("e1", "https://cdn.example/v.bin")), std::nullopt);
    fixture.scheduler.runDue();
    ASSERT_TRUE(eventually([&] { return rowOf(*queue, "e1").state == State::error; }));
    EXPECT_EQ(rowOf(*queue, "e1").message, "The link expired. Open the page again.");
    bool logged = false;
    for (const auto& event : fixture.log->events())
        if (event.event == "job.error" && event.jobId == "e1") logged = event.code == "expired";
    EXPECT_TRUE(logged);
}

TEST(JobQueueRunLoopTest, ACancelWhoseSaveFailedIsRetriedAndNeverComesBackAfterARestart) {
    for (const bool retryBeforeRestart : {true, false}) {
        SCOPED_TRACE(retryBeforeRestart ? "retried" : "restarted before the retry");
        QueueFixture fixture;
        // The download hangs until it is stopped.
        fixture.http->setDelayNanoseconds(std::uint64_t{3600} * 1'000'000'000);
        auto queue = fixture.make();
        ASSERT_EQ(queue->enqueueDownload(fileCapture("c1", "https://cdn.example/c.bin")), std::nullopt);
        fixture.scheduler.runDue();
        ASSERT_EQ(rowOf(*queue, "c1").state, State::running);

        fixture.fileSystem->failSaves = true;
        const auto answer = queue->cancel("c1");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->message(), std::string(QueueMessages::changeNotSaved));
        EXPECT_EQ(rowOf(*queue, "c1").state, State::error);
        EXPECT_NE(fixture.savedRows().at(0).state, State::error);
        bool warned = false;
        for (const auto& event : fixture.log->events()) warned |= event.event == "queue.saveFailed";
        EXPECT_TRUE(warned);

        fixture.fileSystem->failSaves = false;
        if (retryBeforeRestart) {
            fixture.scheduler.advance(QueueLimits::saveRetryDelay);
            EXPECT_EQ(fixture.savedRows().at(0).state, State::error);
        }
        queue.reset();
        EXPECT_EQ(fixture.savedRows().at(0).state, State::error);

        const auto again = fixture.make();
        ASSERT_EQ(again->loadPersisted(), std::nullopt);
        fixture.scheduler.runDue();
        const JobSummary row = rowOf(*again, "c1");
        EXPECT_EQ(row.state, State::error);
        EXPECT_EQ(row.message, "cancelled");
        EXPECT_EQ(again->outstandingAttemptCount(), 0u);
    }
}

// A batch of short downloads does not rewrite the library for each change:
// every start and outcome is one line appended to the job file's journal,
// there before the change shows, while the job file itself stays as it was.
TEST(JobQueueRunLoopTest, StartsAndOutcomesAreJournalLinesNotRewritesOfTheLibrary) {
    QueueFixture fixture;
    const auto queue = fixture.make();
    runAllAtOnce(*queue, 6);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(queue->enqueueDownload(servedFile(fixture, "b" + std::to_string(i), 1000 + i)), std::nullopt);
    const std::string library = testkit::readFile(fixture.jobsFile());
    const auto journalBefore = fs::file_size(journalFilePath(fixture.jobsFile()));

    fixture.scheduler.runDue();
    ASSERT_TRUE(eventually([&] { return allDone(*queue); }));
    const auto saved = fixture.savedRows();
    ASSERT_EQ(saved.size(), 6u);
    for (const auto& row : saved) {
        EXPECT_EQ(row.state, State::done) << row.jobId;
        EXPECT_TRUE(row.path) << row.jobId;
    }
    EXPECT_EQ(testkit::readFile(fixture.jobsFile()), library);
    EXPECT_GT(fs::file_size(journalFilePath(fixture.jobsFile())), journalBefore);
}

// A finished download hands its slot to the next one in the same turn at
// the lock that settles it: the journal line that has the finished row done
// has the next one running (one write for both), and however the turns fall
// no one ever sees more rows running than there are slots.
TEST(JobQueueRunLoopTest, AFinishedDownloadsSlotGoesToTheNextInTheSameWrite) {
    QueueFixture fixture;
    const auto queue = fixture.make();
    std::atomic<int> mostRunning{0};
    queue->setOnChange([&mostRunning, raw = queue.get()] {
        const auto rows = raw->list();
        const int running = static_cast<int>(
            std::count_if(rows.begin(), rows.end(), [](const JobSummary& row) { return row.state == State::running; }));
        int seen = mostRunning.load();
        while (running > seen && !mostRunning.compare_exchange_weak(seen, running)) {
        }
    });
    runAllAtOnce(*queue, 1);
    const std::vector<std::string> ids = {"s0", "s1", "s2"};
    for (std::size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(queue->enqueueDownload(servedFile(fixture, ids[i], 2000 + i)), std::nullopt);
    fixture.scheduler.runDue();
    ASSERT_TRUE(eventually([&] { return allDone(*queue); }));
    queue->setOnChange(nullptr);
    EXPECT_LE(mostRunning.load(), 1);

    const auto journal = readJobsJournal(testkit::readFile(journalFilePath(fixture.jobsFile())));
    const auto handedOver = [&](const std::string& finished, const std::string& next) {
        for (const auto& line : journal.lines) {
            if (line.kind != JobsJournalContents::Line::Kind::change) continue;
            std::map<std::string, std::string> states;
            const Json change = parseJson(line.json);
            for (const auto& piece : change.at("rows"))
                if (piece.is_object()) states[piece.at("jobId").get<std::string>()] = piece.at("state").get<std::string>();
            if (states[finished] == "done" && states[next] == "running") return true;
        }
        return false;
    };
    EXPECT_TRUE(handedOver("s0", "s1"));
    EXPECT_TRUE(handedOver("s1", "s2"));
}

// A finished download's publication record (what lets a restart settle a
// download whose outcome never reached the job file) goes once the outcome
// is on storage: the store's flusher removes it after the download's thread
// has gone on, and none is left behind.
TEST(JobQueueRunLoopTest, PublicationRecordsGoOnceTheOutcomesAreOnStorage) {
    QueueFixture fixture;
    const auto queue = fixture.make();
    runAllAtOnce(*queue, 3);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(queue->enqueueDownload(servedFile(fixture, "p" + std::to_string(i), 3000 + i)), std::nullopt);
    fixture.scheduler.runDue();
    ASSERT_TRUE(eventually([&] { return allDone(*queue); }));
    const fs::path records = PublicationRecords::besideJobsFile(fixture.jobsFile());
    EXPECT_TRUE(fs::is_directory(records)) << "each publication was recorded first";
    EXPECT_TRUE(eventually([&] { return fs::is_empty(records); }));
    for (const auto& row : fixture.savedRows()) EXPECT_EQ(row.state, State::done) << row.jobId;
}

// A save that fails is logged and tried again, and one still owed when the
// owner lets go is written then; a queue made anew over the file finds the
// downloads done and fetches nothing again.
TEST(JobQueueRunLoopTest, AFailedSaveIsRetriedAndWrittenAtShutdown) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "the outcome's save fails" : "saved at once");
        QueueFixture fixture;
        auto queue = fixture.make();
        runAllAtOnce(*queue, 2);
        ASSERT_EQ(queue->enqueueDownload(servedFile(fixture, "o1", 4000)), std::nullopt);
        if (failing) fixture.fileSystem->failSaves = true;
        fixture.scheduler.runDue();
        ASSERT_TRUE(eventually([&] { return allDone(*queue); }));

        if (failing) {
            bool warned = false;
            for (const auto& event : fixture.log->events()) warned |= event.event == "queue.saveFailed";
            EXPECT_TRUE(warned);
            EXPECT_EQ(fixture.savedRows().at(0).state, State::queued);
            fixture.fileSystem->failSaves = false;
            fixture.scheduler.advance(QueueLimits::saveRetryDelay);
        }
        EXPECT_EQ(fixture.savedRows().at(0).state, State::done);
        queue.reset();
        EXPECT_EQ(fixture.savedRows().at(0).state, State::done);

        const std::size_t requests = fixture.http->requests().size();
        const auto again = fixture.make();
        ASSERT_EQ(again->loadPersisted(), std::nullopt);
        fixture.scheduler.runDue();
        EXPECT_EQ(rowOf(*again, "o1").state, State::done);
        EXPECT_EQ(again->outstandingAttemptCount(), 0u);
        EXPECT_EQ(fixture.http->requests().size(), requests);
    }
}

// The speed is sampled on the queue's clock: a report less than 0.15 s after
// the sample changes nothing, a later one sets the bytes since the sample
// over the time since it. A stream of four segments of 100,000 bytes, each
// answered only when the test lets it through, reports after each one.
TEST(JobQueueRunLoopTest, TheSpeedIsSampledOnTheQueuesClockAtMostEveryFifteenHundredthsOfASecond) {
    QueueFixture fixture;
    constexpr std::int64_t segment = 100'000;
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (int i = 0; i < 4; ++i) {
        playlist += "#EXTINF:2,\nseg" + std::to_string(i) + ".ts\n";
        fixture.http->add("https://media.test/v/seg" + std::to_string(i) + ".ts", {200},
                          std::string(segment, static_cast<char>('a' + i)));
    }
    fixture.http->add("https://media.test/v/index.m3u8", {200}, playlist + "#EXT-X-ENDLIST\n");
    std::mutex mutex;
    std::condition_variable changed;
    int segmentsAsked = 0;
    int permitted = 0;
    fixture.http->setArrivalHook([&](const HTTPRequest& request) {
        if (request.url.toString().find(".ts") == std::string::npos) return;
        std::unique_lock lock(mutex);
        const int number = ++segmentsAsked;
        changed.wait(lock, [&] { return permitted >= number; });
    });
    const auto permit = [&] {
        const std::lock_guard lock(mutex);
        ++permitted;
        changed.notify_all();
    };
    // Whatever the test's end, no request waits for a permit any more.
    struct OpenGates {
        std::function<void()> open;
        ~OpenGates() { open(); }
    } openGates{[&] {
        const std::lock_guard lock(mutex);
        permitted = 1'000'000;
        changed.notify_all();
    }};
    const auto queue = fixture.make();
    CaptureJob stream = fileCapture("s1", "https://media.test/v/index.m3u8");
    stream.kind = MediaKind::hls;
    ASSERT_EQ(queue->enqueueDownload(stream), std::nullopt);
    fixture.scheduler.runDue();
    const auto bytesReach = [&](std::int64_t bytes) {
        return eventually([&] { return rowOf(*queue, "s1").bytes == bytes; }, 60s);
    };

    permit();
    ASSERT_TRUE(bytesReach(segment)) << rowOf(*queue, "s1").bytes.value_or(-1);
    EXPECT_FALSE(rowOf(*queue, "s1").bytesPerSecond);

    fixture.wallClock->advance(100ms);
    permit();
    ASSERT_TRUE(bytesReach(2 * segment));
    EXPECT_FALSE(rowOf(*queue, "s1").bytesPerSecond);

    // 0.5 s after the sample, which the stream's first report (no segment
    // yet, 0 bytes) took: three segments in half a second.
    fixture.wallClock->advance(400ms);
    permit();
    ASSERT_TRUE(bytesReach(3 * segment));
    EXPECT_EQ(rowOf(*queue, "s1").bytesPerSecond, 3 * segment * 2);

    // 0.1 s later: the sample of 0.5 s stays.
    fixture.wallClock->advance(100ms);
    permit();
    ASSERT_TRUE(eventually([&] { return rowOf(*queue, "s1").state != State::running; }));
    // A row that is no longer running shows no speed.
    EXPECT_FALSE(rowOf(*queue, "s1").bytesPerSecond);
}

// An attempt that still returns a finished download after its job was
// cancelled or paused counts for nothing: its file goes, the row, the job
// file and the completions stay as the control left them. The engine's
// thumbnail step, which never fails the download, holds the attempt after
// its file was published until the control is in; ffmpeg waits at a gate
// there.
// The folder is judged as the user chose it: a visible folder that links
// into a hidden one is admitted resolved, and the download into it goes
// through (the engine used to refuse the resolved path).
TEST(JobQueueRunLoopTest, AVisibleFolderThatLinksIntoAHiddenOneTakesTheDownload) {
    QueueFixture fixture;
    const fs::path real = fixture.output() / ".media" / "Videos";
    const fs::path link = fixture.output() / "Videos";
    fs::create_directories(real);
    fs::create_symlink(real, link);
    const auto queue = fixture.make();
    queue->setOutputDirectory(link);
    fixture.http->add("https://files.example/linked.bin", {200}, std::string(3000, 'l'));
    CaptureJob linked = fileCapture("linked", "https://files.example/linked.bin");
    linked.expectedBytes = 3000;
    ASSERT_EQ(queue->enqueueDownload(linked), std::nullopt);
    fixture.scheduler.runDue();
    ASSERT_TRUE(eventually([&] { return rowOf(*queue, "linked").state != State::queued &&
                                        rowOf(*queue, "linked").state != State::running; }));
    const JobSummary row = rowOf(*queue, "linked");
    ASSERT_EQ(row.state, State::done) << row.message.value_or("");
    ASSERT_TRUE(row.path);
    EXPECT_EQ(fs::path(*row.path).parent_path(), fs::weakly_canonical(real));
    EXPECT_EQ(fs::file_size(*row.path), 3000u);
}

// A finished media file below the queue's minimum size is no download: the
// row ends as an error that names the size, keeps the file's path and lists
// what the attempt produced, so clearing the row can remove exactly that.
TEST(JobQueueRunLoopTest, AFinishedFileBelowTheMinimumSizeBecomesAnErrorWithItsOutputs) {
    QueueFixture fixture;
    const std::string url = "https://cdn.example/tiny.mp4";
    fixture.http->add(url, {200}, std::string(1000, 't'));
    const auto queue = fixture.make();
    CaptureJob tiny = fileCapture("tiny", url);
    tiny.kind = MediaKind::progressive;
    ASSERT_EQ(queue->enqueueDownload(tiny), std::nullopt);
    fixture.scheduler.runDue();
    ASSERT_TRUE(eventually([&] { return rowOf(*queue, "tiny").state == State::error; }));
    ASSERT_TRUE(eventually([&] { return queue->outstandingAttemptCount() == 0; }));

    const JobSummary row = rowOf(*queue, "tiny");
    EXPECT_EQ(row.message, "file too small (1000 bytes)");
    EXPECT_EQ(row.verified, false);
    EXPECT_EQ(row.fileBytes, 1000);
    ASSERT_TRUE(row.path);
    EXPECT_EQ(fs::file_size(*row.path), 1000u);
    // Listed rows are redacted and never show failed outputs; the job file
    // keeps them for the clean-up.
    EXPECT_FALSE(row.failedOutputs);
    const JobSummary saved = fixture.savedRows().at(0);
    ASSERT_TRUE(saved.failedOutputs);
    ASSERT_EQ(saved.failedOutputs->size(), 1u);
    EXPECT_EQ(saved.failedOutputs->at(0).path, *row.path);
    bool logged = false;
    for (const auto& event : fixture.log->events())
        logged |= event.event == "job.error" && event.jobId == "tiny" && event.code == "error";
    EXPECT_TRUE(logged);
    // Clearing the failed row removes the file it produced, and only that.
    queue->clearFailed();
    EXPECT_TRUE(queue->list(true).empty());
    EXPECT_FALSE(fs::exists(*row.path));
}

TEST(JobQueueRunLoopTest, ASuccessTheLedgerNoLongerAcceptsChangesNothing) {
    testkit::NginxServer server({.mediaTypes = true});
    testkit::makeProgressiveClip(server.documentRoot() / "clip.mp4", 2);
    for (const bool pausing : {false, true}) {
        SCOPED_TRACE(pausing ? "paused" : "cancelled");
        QueueFixture fixture;
        const fs::path reached = fixture.support() / "thumbnail-reached";
        const fs::path ffmpeg = fixture.support() / "gated-ffmpeg";
        {
            std::ofstream script(ffmpeg);
            script << "#!/bin/sh\ncase \"$*\" in *-frames:v*) touch '" << reached.string()
                   << "'; while :; do sleep 0.02; done;; esac\nexec /usr/bin/ffmpeg \"$@\"\n";
        }
        fs::permissions(ffmpeg, fs::perms::owner_all);
        fixture.engine = testkit::makeServedEngine(fixture.support() / "scratch", false, nullptr, ffmpeg);
        const auto queue = fixture.make();
        CaptureJob clip = fileCapture("v1", server.url("/clip.mp4"));
        clip.kind = MediaKind::progressive;
        ASSERT_EQ(queue->enqueueDownload(clip), std::nullopt);
        fixture.scheduler.runDue();
        ASSERT_TRUE(eventually([&] { return fs::exists(reached); }));
        // Published already: the control comes after the file is in place.
        bool published = false;
        for (const auto& entry : fs::directory_iterator(fixture.output()))
            published |= entry.path().extension() == ".mp4";
        EXPECT_TRUE(published);

        if (pausing) {
            queue->pause("v1");
        } else {
            ASSERT_EQ(queue->cancel("v1"), std::nullopt);
        }
        const JobSummary controlled = rowOf(*queue, "v1");
        const auto saved = fixture.savedRows();
        // The stop ends the thumbnail, the download returns as finished.
        ASSERT_TRUE(eventually([&] { return queue->outstandingAttemptCount() == 0; }));
        fixture.scheduler.runDue();

        EXPECT_EQ(rowOf(*queue, "v1"), controlled);
        EXPECT_EQ(controlled.state, pausing ? State::paused : State::error);
        EXPECT_FALSE(controlled.path);
        EXPECT_EQ(fixture.savedRows(), saved);
        EXPECT_TRUE(queue->localSnapshot().completions.empty());
        EXPECT_TRUE(queue->localSnapshot().checkingJobIds.empty());
        std::string left;
        for (const auto& entry : fs::directory_iterator(fixture.output())) left += entry.path().filename().string() + " ";
        EXPECT_EQ(left, "");
        for (const auto& event : fixture.log->events())
            EXPECT_FALSE(event.jobId == "v1" && event.event == "job.state" && event.code == "done");
    }
}

TEST(JobQueueRunLoopTest, TheFinishedFilesCheckRunsWithTheLockReleasedAndComesBackThroughTheLedger) {
    QueueFixture fixture;
    testkit::NginxServer server({.mediaTypes = true});
    testkit::makeProgressiveClip(server.documentRoot() / "clip.mp4", 2);
    // An ffprobe that waits at a gate the test opens.
    const fs::path gate = fixture.support() / "gate";
    const fs::path probe = fixture.support() / "gated-ffprobe";
    {
        std::ofstream script(probe);
        script << "#!/bin/sh\nwhile [ ! -e '" << gate.string() << "' ]; do sleep 0.02; done\n"
               << "exec /usr/bin/ffprobe \"$@\"\n";
    }
    fs::permissions(probe, fs::perms::owner_all);
    fixture.probeURL = probe;
    fixture.engine = testkit::makeServedEngine(fixture.support() / "scratch");
    const auto queue = fixture.make();
    CaptureJob clip = fileCapture("v1", server.url("/clip.mp4"));
    clip.kind = MediaKind::progressive;
    ASSERT_EQ(queue->enqueueDownload(clip), std::nullopt);
    fixture.scheduler.runDue();

    // Done, its check under way: the queue answers meanwhile.
    ASSERT_TRUE(eventually([&] { return queue->localSnapshot().checkingJobIds.size() == 1; }));
    const JobSummary waiting = rowOf(*queue, "v1");
    EXPECT_EQ(waiting.state, State::done);
    EXPECT_FALSE(waiting.verified);
    EXPECT_FALSE(waiting.durationSeconds);
    queue->setJobSpeed("v1", SpeedPreset::low);

    std::ofstream(gate).put('1');
    ASSERT_TRUE(eventually([&] { return rowOf(*queue, "v1").verified.has_value(); }));
    const JobSummary checked = rowOf(*queue, "v1");
    EXPECT_EQ(checked.verified, true);
    ASSERT_TRUE(checked.durationSeconds);
    EXPECT_GT(*checked.durationSeconds, 1.0);
    EXPECT_TRUE(queue->localSnapshot().checkingJobIds.empty());
    EXPECT_EQ(fixture.savedRows().at(0).verified, true);
}

TEST(JobQueueRunLoopTest, ACheckThatNoLongerCountsChangesNothing) {
    QueueFixture fixture;
    testkit::NginxServer server({.mediaTypes = true});
    testkit::makeProgressiveClip(server.documentRoot() / "clip.mp4", 2);
    const fs::path gate = fixture.support() / "gate";
    const fs::path probed = fixture.support() / "probed";
    const fs::path probe = fixture.support() / "gated-ffprobe";
    {
        std::ofstream script(probe);
        script << "#!/bin/sh\nwhile [ ! -e '" << gate.string() << "' ]; do sleep 0.02; done\n"
               << "/usr/bin/ffprobe \"$@\"\nstatus=$?\ntouch '" << probed.string() << "'\nexit $status\n";
    }
    fs::permissions(probe, fs::perms::owner_all);
    fixture.probeURL = probe;
    fixture.engine = testkit::makeServedEngine(fixture.support() / "scratch");
    const auto queue = fixture.make();
    CaptureJob clip = fileCapture("v2", server.url("/clip.mp4"));
    clip.kind = MediaKind::progressive;
    ASSERT_EQ(queue->enqueueDownload(clip), std::nullopt);
    fixture.scheduler.runDue();
    ASSERT_TRUE(eventually([&] { return queue->localSnapshot().checkingJobIds.size() == 1; }));

    // Removed from the library while its file is being checked: the late
    // verdict has no row to go to and brings nothing back.
    queue->removeLibraryJob("v2");
    ASSERT_TRUE(queue->list().empty());
    EXPECT_TRUE(queue->localSnapshot().checkingJobIds.empty());
    // The finish announced itself after releasing the lock, possibly after
    // the removal: count from when the announcements have settled.
    int changes = fixture.changes->load();
    for (int settled = 0; settled < 5;) {
        std::this_thread::sleep_for(100ms);
        const int now = fixture.changes->load();
        settled = now == changes ? settled + 1 : 0;
        changes = now;
    }
    std::ofstream(gate).put('1');
    // The check was stopped with the row's work; give a late result time
    // to arrive anyway.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(queue->list().empty());
    EXPECT_TRUE(fixture.savedRows().empty());
    EXPECT_EQ(fixture.changes->load(), changes);
}

// A finished video's check starts as soon as its media is complete, beside
// the thumbnail made from it, and the row takes that finding: in the folder
// the media was written to, and after a move from the staging folder of a
// named download. A file that changed after its early check is probed again.
TEST(JobQueueRunLoopTest, AVideosCheckRunsBesideItsThumbnailAndOnlyOnceWhileTheFileStaysTheSame) {
    testkit::NginxServer server({.mediaTypes = true});
    testkit::makeProgressiveClip(server.documentRoot() / "clip.mp4", 2);
    struct Case {
        std::string name;
        bool renamed;
        bool changedAfterCheck;
        int probes;
    };
    for (const Case& c : {Case{"in place", false, false, 1}, Case{"staged and moved", true, false, 1},
                          Case{"changed after its check", false, true, 2}}) {
        SCOPED_TRACE(c.name);
        QueueFixture fixture;
        const fs::path probed = fixture.support() / "probed";
        const fs::path probeRuns = fixture.support() / "probe-runs";
        const fs::path thumbnails = fixture.support() / "thumbnails";
        fixture.probeURL = testkit::writeShellScript(
            fixture.support() / "ffprobe", "echo run >> '" + probeRuns.string() + "'\n/usr/bin/ffprobe \"$@\"\n" +
                                               "status=$?\ntouch '" + probed.string() + "'\nexit $status\n");
        // The thumbnail waits (two minutes at most) for a probe to have read
        // the file, and says whether one had.
        const std::string change = c.changedAfterCheck ? "    printf 'tail' >> \"$media\"\n" : "";
        const fs::path ffmpeg = testkit::writeShellScript(
            fixture.support() / "ffmpeg",
            "media=\nthumbnail=\nprevious=\nfor argument in \"$@\"; do\n"
            "  [ \"$previous\" = -i ] && media=${argument#file:}\n"
            "  [ \"$argument\" = -frames:v ] && thumbnail=1\n  previous=$argument\ndone\n"
            "if [ -n \"$thumbnail\" ]; then\n  i=0\n"
            "  while [ ! -e '" + probed.string() + "' ] && [ $i -lt 6000 ]; do sleep 0.02; i=$((i+1)); done\n"
            "  if [ -e '" + probed.string() + "' ]; then echo probed; else echo not; fi >> '" +
                thumbnails.string() + "'\n" + change + "fi\nexec /usr/bin/ffmpeg \"$@\"\n");
        fixture.engine = testkit::makeServedEngine(fixture.support() / "scratch", false, nullptr, ffmpeg);
        const auto queue = fixture.make();
        CaptureJob clip = fileCapture("v1", server.url("/clip.mp4"));
        clip.kind = MediaKind::progressive;
        if (c.renamed)
            clip.destination = DownloadDestination{std::nullopt, "Renamed", DownloadDestination::Collision::keepBoth};
        ASSERT_EQ(queue->enqueueDownload(clip), std::nullopt);
        fixture.scheduler.runDue();

        ASSERT_TRUE(eventually([&] { return rowOf(*queue, "v1").verified.has_value(); }))
            << rowOf(*queue, "v1").message.value_or("");
        const JobSummary row = rowOf(*queue, "v1");
        EXPECT_EQ(row.state, State::done);
        EXPECT_EQ(row.verified, true);
        ASSERT_TRUE(row.durationSeconds);
        EXPECT_GT(*row.durationSeconds, 1.0);
        ASSERT_TRUE(row.path);
        EXPECT_EQ(fs::path(*row.path).parent_path(), fixture.output());
        if (c.renamed) {
            EXPECT_EQ(fs::path(*row.path).filename(), "Renamed.mp4");
        }
        ASSERT_TRUE(row.thumbnailPath);
        EXPECT_EQ(testkit::readFile(thumbnails), "probed\n");
        EXPECT_EQ(testkit::readFile(probeRuns), c.probes == 1 ? "run\n" : "run\nrun\n");
    }
}

// Files that finish together have their archive records written together,
// off their download slots; each is still in the archive once the queue
// has gone, and a new request for one of them is answered from it.
TEST(JobQueueRunLoopTest, FilesFinishedTogetherAreEachRecordedInTheArchive) {
    QueueFixture fixture;
    std::vector<CaptureJob> captures;
    for (int i = 0; i < 8; ++i) captures.push_back(servedFile(fixture, "a" + std::to_string(i), 5000 + i));
    {
        const auto queue = fixture.make();
        runAllAtOnce(*queue, 4);
        for (const auto& capture : captures) ASSERT_EQ(queue->enqueueDownload(capture), std::nullopt);
        fixture.scheduler.runDue();
        ASSERT_TRUE(eventually([&] { return allDone(*queue); }));
    }
    const MediaArchive archive = MediaArchive::besideJobsFile(fixture.jobsFile());
    for (const auto& capture : captures) {
        const auto entry = archive.entry(capture);
        ASSERT_TRUE(entry) << capture.jobId;
        ASSERT_EQ(entry->artifacts.size(), 1u);
        EXPECT_EQ(entry->artifacts.front().bytes, static_cast<std::int64_t>(*capture.expectedBytes));
    }

    const auto again = fixture.make();
    ASSERT_EQ(again->loadPersisted(), std::nullopt);
    CaptureJob repeat = captures.back();
    repeat.jobId = "repeat";
    ASSERT_EQ(again->enqueueDownload(repeat), std::nullopt);
    const JobSummary row = rowOf(*again, "repeat");
    EXPECT_EQ(row.state, State::done);
    EXPECT_EQ(row.message, std::string(QueueMessages::alreadySaved));
}

}  // namespace
}  // namespace tavro
