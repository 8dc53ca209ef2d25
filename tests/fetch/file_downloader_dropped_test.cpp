// The one-connection download through the production client when a
// connection drops part-way through a range's body: the bytes that arrived
// are in the destination already, and they must never be taken for a
// finished range. An in-process server drops each connection where the test
// says, which nginx cannot be made to do.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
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
#include "tests/support/fetch_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace {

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

    DroppingServer(const std::string& resource, Cut cut) : resource_(resource), cut_(std::move(cut)) {
        server_.Get("/clip.mp4", [this](const httplib::Request& request, httplib::Response& response) {
            // cpp-httplib 0.11 answers a range that runs past the end with
            // a Content-Range past it too; servers end it at the last byte.
            const auto last = static_cast<ssize_t>(resource_.size()) - 1;
            for (auto& range : const_cast<httplib::Ranges&>(request.ranges)) range.second = std::min(range.second, last);
            const auto start = request.ranges.empty() ? std::int64_t{0} : std::int64_t{request.ranges.front().first};
            const auto kept = cut_(start);
            const std::size_t stop = kept ? static_cast<std::size_t>(start + *kept) : resource_.size();
            response.set_header("ETag", "\"v1\"");
            response.set_content_provider(
                resource_.size(), "application/octet-stream",
                [this, stop](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // Returning false ends the connection mid-body.
                    if (offset >= stop) return false;
                    return sink.write(resource_.data() + offset, std::min(length, stop - offset));
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("no loopback port");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~DroppingServer() {
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    const std::string& resource_;
    Cut cut_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class FileDownloaderDroppedConnectionTest : public ::testing::Test {
protected:
    std::filesystem::path download(const std::string& url, int attempts) {
        SystemHTTPClient client(HTTPSessionConfiguration{},
                                [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
        FileDownloader downloader({client, sleeper, limiter, attempts});
        Source source;
        source.url = url;
        return downloader.download(source, dest, 1, false, false, {});
    }

    const std::string body = fetchPatternBody(600'000);
    TempFolder dir;
    std::filesystem::path dest = dir / "clip.mp4";
    NoSleeper sleeper;
    BandwidthLimiter limiter{std::nullopt};
};

TEST_F(FileDownloaderDroppedConnectionTest, TheRetryOfADroppedRangeIsNotStoppedByItsOwnBytes) {
    int secondRangeAnswers = 0;
    DroppingServer server(body, [&](std::int64_t start) -> std::optional<std::int64_t> {
        // The first answer for the second range stops 100,000 bytes in.
        if (start == kChunk && ++secondRangeAnswers == 1) return 100'000;
        return std::nullopt;
    });
    download(server.url("/clip.mp4"), 3);
    EXPECT_EQ(secondRangeAnswers, 2);
    EXPECT_TRUE(readFile(dest) == body);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(FileDownloaderDroppedConnectionTest, ARangeThatNeverArrivesWholeLeavesOnlyTheRangesBeforeIt) {
    std::atomic<bool> healed = false;
    std::vector<std::int64_t> startsAfterHealing;
    DroppingServer server(body, [&](std::int64_t start) -> std::optional<std::int64_t> {
        if (healed) startsAfterHealing.push_back(start);
        if (!healed && start == kChunk) return 100'000;
        return std::nullopt;
    });
    EXPECT_THROW(download(server.url("/clip.mp4"), 2), EngineError);
    // What a later run resumes from is exactly the ranges that arrived whole.
    EXPECT_TRUE(readFile(dest) == body.substr(0, kChunk));
    const auto checkpoint = ResumeCheckpoint::read(ResumeCheckpoint::pathFor(dest));
    ASSERT_TRUE(checkpoint);
    EXPECT_EQ(checkpoint->total, 600'000);

    healed = true;
    download(server.url("/clip.mp4"), 1);
    EXPECT_TRUE(readFile(dest) == body);
    EXPECT_EQ(startsAfterHealing, (std::vector<std::int64_t>{kChunk, 2 * kChunk}));
}

}  // namespace
}  // namespace tavro
