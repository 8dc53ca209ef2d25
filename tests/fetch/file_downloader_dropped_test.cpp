// The one-connection download through the production client when a
// connection drops part-way through a range's body: the bytes that arrived
// are in the destination already, and they must never be taken for a
// finished range. A loopback server of a few lines answers exactly as each
// test scripts it, which nginx cannot be made to do.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fetch/file_downloader.h"
#include "core/http/system_http_client.h"
#include "core/model/engine_error.h"
#include "tests/support/fetch_test_support.h"

namespace tavro {
namespace {

using testing::FetchTempDir;
using testing::fetchPatternBody;
using testing::readWholeFile;

constexpr std::int64_t kChunk = FileDownloadLimits::rangeChunkBytes;

// Serves one connection at a time on a loopback port. For each request the
// script gets the first byte its Range asks for (absent without a range)
// and returns the raw bytes to send; `close` ends the connection after them.
class ScriptedLoopbackServer {
public:
    using Script = std::function<std::string(std::optional<std::int64_t> rangeStart, bool& close)>;

    explicit ScriptedLoopbackServer(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback socket");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~ScriptedLoopbackServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            answerRequests(connection);
            ::close(connection);
        }
    }

    void answerRequests(int connection) {
        std::string pending;
        char buffer[4096];
        while (!stopping_) {
            const auto end = pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                pollfd readable{connection, POLLIN, 0};
                if (::poll(&readable, 1, 50) <= 0) continue;
                const ssize_t n = ::read(connection, buffer, sizeof buffer);
                if (n <= 0) return;
                pending.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            const std::string head = pending.substr(0, end);
            pending.erase(0, end + 4);
            std::optional<std::int64_t> rangeStart;
            if (const auto at = head.find("\r\nRange: bytes="); at != std::string::npos) {
                rangeStart = std::stoll(head.substr(at + 15));
            }
            bool close = false;
            const std::string answer = script_(rangeStart, close);
            for (std::size_t sent = 0; sent < answer.size();) {
                const ssize_t n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += static_cast<std::size_t>(n);
            }
            if (close) return;
        }
    }

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A 206 head for `length` bytes at `offset` of a `total`-byte resource, and
// the first `sent` of those bytes.
std::string partialAnswer(const std::string& resource, std::int64_t offset, std::int64_t length, std::int64_t sent) {
    const auto total = static_cast<std::int64_t>(resource.size());
    length = std::min(length, total - offset);
    return "HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\nContent-Length: " + std::to_string(length) +
           "\r\nContent-Range: bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) + "/" +
           std::to_string(total) + "\r\n\r\n" +
           resource.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(std::min(sent, length)));
}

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
    FetchTempDir dir;
    std::filesystem::path dest = dir / "clip.mp4";
    NoSleeper sleeper;
    BandwidthLimiter limiter{std::nullopt};
};

TEST_F(FileDownloaderDroppedConnectionTest, TheRetryOfADroppedRangeIsNotStoppedByItsOwnBytes) {
    int secondRangeAnswers = 0;
    ScriptedLoopbackServer server([&](std::optional<std::int64_t> start, bool& close) {
        const std::int64_t offset = start.value_or(0);
        // The first answer for the second range stops 100,000 bytes in.
        const bool drop = offset == kChunk && ++secondRangeAnswers == 1;
        close = drop;
        return partialAnswer(body, offset, kChunk, drop ? 100'000 : kChunk);
    });
    download(server.url("/clip.mp4"), 3);
    EXPECT_EQ(secondRangeAnswers, 2);
    EXPECT_TRUE(readWholeFile(dest) == body);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(FileDownloaderDroppedConnectionTest, ARangeThatNeverArrivesWholeLeavesOnlyTheRangesBeforeIt) {
    std::atomic<bool> healed = false;
    std::vector<std::int64_t> startsAfterHealing;
    ScriptedLoopbackServer server([&](std::optional<std::int64_t> start, bool& close) {
        const std::int64_t offset = start.value_or(0);
        if (healed) startsAfterHealing.push_back(offset);
        close = !healed && offset == kChunk;
        return partialAnswer(body, offset, kChunk, close ? 100'000 : kChunk);
    });
    EXPECT_THROW(download(server.url("/clip.mp4"), 2), EngineError);
    // What a later run resumes from is exactly the ranges that arrived whole.
    EXPECT_TRUE(readWholeFile(dest) == body.substr(0, kChunk));
    const auto checkpoint = ResumeCheckpoint::read(ResumeCheckpoint::pathFor(dest));
    ASSERT_TRUE(checkpoint);
    EXPECT_EQ(checkpoint->total, 600'000);

    healed = true;
    download(server.url("/clip.mp4"), 1);
    EXPECT_TRUE(readWholeFile(dest) == body);
    EXPECT_EQ(startsAfterHealing, (std::vector<std::int64_t>{kChunk, 2 * kChunk}));
}

}  // namespace
}  // namespace tavro
