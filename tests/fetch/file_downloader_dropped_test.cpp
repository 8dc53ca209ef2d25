// The file downloader through the production client when a connection drops
// part-way through a body, or the download is stopped while one streams in:
// the bytes that arrived are in place already; they are kept, never taken
// for more than they are, and the next attempt or run asks only for the
// rest. An in-process server drops each connection where the test says, or
// holds it open, which nginx cannot be made to do.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/fetch/file_downloader.h"
#include "core/http/system_http_client.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "tests/support/fetch_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::fetchPatternBody;
using testkit::readFile;
using testkit::TempFolder;

constexpr std::int64_t kChunk = FileDownloadLimits::rangeChunkBytes;

// Serves `resource` (one ETag, ranges answered by cpp-httplib itself) on a
// loopback port. For each answer, `cut` gets the first byte asked for and
// says how many bytes of the body to send before the connection drops;
// absent: the whole body.
class DroppingServer {
public:
    using Cut = std::function<std::optional<std::int64_t>(std::int64_t rangeStart)>;

    // Called once the body was sent as far as `cut` said, with the first
    // byte asked for; returning true holds the connection open (without a
    // byte more) until the server stops, false drops it.
    using Hold = std::function<bool(std::int64_t rangeStart)>;

    DroppingServer(const std::string& resource, Cut cut, Hold hold = {})
        : resource_(resource), cut_(std::move(cut)), hold_(std::move(hold)) {
        server_.Get("/clip.mp4", [this](const httplib::Request& request, httplib::Response& response) {
            // cpp-httplib 0.11 answers a range that runs past the end with
            // a Content-Range past it too; servers end it at the last byte.
            const auto last = static_cast<ssize_t>(resource_.size()) - 1;
            for (auto& range : const_cast<httplib::Ranges&>(request.ranges)) range.second = std::min(range.second, last);
            const auto start = request.ranges.empty() ? std::int64_t{0} : std::int64_t{request.ranges.front().first};
            const auto kept = request.method == "HEAD" ? std::nullopt : cut_(start);
            const std::size_t stop = kept ? static_cast<std::size_t>(start + *kept) : resource_.size();
            response.set_header("ETag", "\"v1\"");
            response.set_content_provider(
                resource_.size(), "application/octet-stream",
                [this, stop, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    if (offset >= stop) {
                        if (hold_ && hold_(start)) {
                            while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                        // Returning false ends the connection mid-body.
                        return false;
                    }
                    return sink.write(resource_.data() + offset, std::min(length, stop - offset));
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("no loopback port");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~DroppingServer() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    const std::string& resource_;
    Cut cut_;
    Hold hold_;
    std::atomic<bool> stopping_ = false;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class FileDownloaderDroppedConnectionTest : public ::testing::Test {
protected:
    std::filesystem::path download(const std::string& url, int attempts, int connections = 1,
                                   const ProgressCallback& onProgress = {}, std::stop_token token = {}) {
        SystemHTTPClient client(HTTPSessionConfiguration{},
                                [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
        FileDownloader downloader({client, sleeper, limiter, attempts});
        Source source;
        source.url = url;
        const DownloadedFile got = downloader.downloadWithDigest(
            source, dest, FileDownloadOptions{.connections = connections}, onProgress, std::move(token));
        // Retries write part of the body again: the digest is still the file's.
        if (connections == 1) {
            EXPECT_TRUE(testkit::isDigestOfFile(got.digest, dest));
        }
        return got.path;
    }

    const std::string body = fetchPatternBody(600'000);
    TempFolder dir;
    std::filesystem::path dest = dir / "clip.mp4";
    NoSleeper sleeper;
    BandwidthLimiter limiter{std::nullopt};
};

TEST_F(FileDownloaderDroppedConnectionTest, TheRetryOfADroppedBodyAsksOnlyForTheRest) {
    std::vector<std::int64_t> starts;
    DroppingServer server(body, [&](std::int64_t start) -> std::optional<std::int64_t> {
        starts.push_back(start);
        // The first answer stops 100,000 bytes in.
        if (starts.size() == 1) return 100'000;
        return std::nullopt;
    });
    download(server.url("/clip.mp4"), 3);
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 100'000}));
    EXPECT_TRUE(readFile(dest) == body);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(FileDownloaderDroppedConnectionTest, ABodyThatNeverArrivesWholeKeepsWhatArrived) {
    std::atomic<bool> healed = false;
    std::vector<std::int64_t> startsAfterHealing;
    DroppingServer server(body, [&](std::int64_t start) -> std::optional<std::int64_t> {
        if (healed) startsAfterHealing.push_back(start);
        if (!healed) return 100'000;
        return std::nullopt;
    });
    EXPECT_THROW(download(server.url("/clip.mp4"), 2), EngineError);
    // Each of the two attempts brought 100,000 bytes; a later run resumes
    // after both.
    EXPECT_TRUE(readFile(dest) == body.substr(0, 200'000));
    const auto checkpoint = ResumeCheckpoint::read(ResumeCheckpoint::pathFor(dest));
    ASSERT_TRUE(checkpoint);
    EXPECT_EQ(checkpoint->total, 600'000);

    healed = true;
    download(server.url("/clip.mp4"), 1);
    EXPECT_TRUE(readFile(dest) == body);
    EXPECT_EQ(startsAfterHealing, (std::vector<std::int64_t>{200'000}));
}

TEST_F(FileDownloaderDroppedConnectionTest, AStopWhileTheBodyStreamsInKeepsWhatArrived) {
    // The body stops coming two progress steps in and the connection stays
    // open, as a quit would find it; the stop comes with the first report,
    // while bytes are still arriving.
    constexpr std::int64_t sent = 2 * FileDownloadLimits::progressStepBytes;
    std::mutex mutex;
    std::vector<std::int64_t> starts;
    std::atomic<bool> held = false;
    DroppingServer server(
        body,
        [&](std::int64_t start) -> std::optional<std::int64_t> {
            const std::lock_guard guard(mutex);
            starts.push_back(start);
            if (held) return std::nullopt;
            return sent;
        },
        [&](std::int64_t) { return !held.exchange(true); });
    std::stop_source stop;
    EXPECT_THROW(download(server.url("/clip.mp4"), 3, 1, [&](const ProgressUpdate&) { stop.request_stop(); },
                          stop.get_token()),
                 CancellationError);
    // Whatever arrived before the transfer saw the stop is kept, all of it
    // the file's own bytes at their places.
    const std::string kept = readFile(dest);
    EXPECT_GE(static_cast<std::int64_t>(kept.size()), FileDownloadLimits::progressStepBytes);
    EXPECT_LE(static_cast<std::int64_t>(kept.size()), sent);
    EXPECT_TRUE(kept == body.substr(0, kept.size()));
    EXPECT_TRUE(ResumeCheckpoint::read(ResumeCheckpoint::pathFor(dest)));

    download(server.url("/clip.mp4"), 1);
    EXPECT_TRUE(readFile(dest) == body);
    const std::lock_guard guard(mutex);
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, static_cast<std::int64_t>(kept.size())}));
}

TEST_F(FileDownloaderDroppedConnectionTest, APartWhoseBodyDropsAsksOnlyForItsRest) {
    // Four parts of 150,000 bytes; the third part's first answer stops
    // 40,000 bytes in.
    std::mutex mutex;
    std::vector<std::int64_t> starts;
    DroppingServer server(body, [&](std::int64_t start) -> std::optional<std::int64_t> {
        const std::lock_guard guard(mutex);
        starts.push_back(start);
        if (start == 300'000) return 40'000;
        return std::nullopt;
    });
    download(server.url("/clip.mp4"), 3, 4);
    EXPECT_TRUE(readFile(dest) == body);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 150'000, 300'000, 340'000, 450'000}));
}

}  // namespace
}  // namespace tavro
