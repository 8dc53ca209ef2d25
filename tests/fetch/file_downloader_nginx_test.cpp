// The file downloader against a real nginx on loopback: which strategy the
// server's answers lead to, fallbacks, and resuming after a killed run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "core/fetch/file_downloader.h"
#include "core/fetch/fetch_files.h"
#include "core/http/http_status_text.h"
#include "core/http/system_http_client.h"
#include "core/model/engine_error.h"
#include "core/util/crypto.h"
#include "tests/support/engine_media.h"
#include "tests/support/fetch_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::TempFolder;
using testkit::fetchPatternBody;
using testkit::NginxOptions;
using testkit::LoggedRequest;
using testkit::NginxServer;
using testkit::readFile;
using testkit::writeFile;

// The proxy resolver answers "direct" for every request, so the machine's own proxy settings
// cannot come between the client and the loopback server.
std::unique_ptr<SystemHTTPClient> directClient() {
    return std::make_unique<SystemHTTPClient>(HTTPSessionConfiguration{},
                                              [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
}

// One request as the access log tells it. The connection stays text because the tests only compare
// it for equality, to count how many different ones were used.
struct LogLine {
    std::string connection;
    std::string method;
    std::string uri;
    int status = 0;
};

// Splits each log line at white space, in the order connection, a second field that is read only
// to step over it, method, URI and status. What follows the status is ignored. A line with too few
// fields still yields an entry, with empty strings and status 0 for what it lacks.
std::vector<LogLine> logLines(const NginxServer& server) {
    std::vector<LogLine> lines;
    std::istringstream in(server.accessLog());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        LogLine entry;
        std::string requests;
        fields >> entry.connection >> requests >> entry.method >> entry.uri >> entry.status;
        lines.push_back(entry);
    }
    return lines;
}

// Reads the file back from disk, so it checks the bytes written independently of the digest that
// the downloader reports.
std::string digestOf(const std::filesystem::path& file) { return sha256Hex(readFile(file)); }

// Each folder holds the same body behind a different nginx rule, so the path handed to download()
// picks the server behaviour under test. The tests then judge a run by three things: the bytes at
// dest, what else is left in dir, and the requests in the access log. The declaration order
// matters where one member is built from another: dir has to come before dest.
class FileDownloaderNginxTest : public ::testing::Test {
protected:
    // 3,145,728 + 12,345 = 3,158,073 bytes, which divides evenly by neither 4 nor 8, so the parts
    // of a parallel download cannot all be the same length.
    static constexpr std::int64_t kSize = 3 * 1024 * 1024 + 12'345;

    FileDownloaderNginxTest()
        : server(NginxOptions{.serverConfig = "    location /noranges/ { max_ranges 0; }\n"
                                              "    location /noetag/ { etag off; }\n"
                                              "    location /slow/ { limit_rate 2m; }\n"
                                              "    location /throttled/ { limit_rate 64k; }\n"
                                              "    location /forbidden/ { return 403; }\n"
                                              "    location /moved/ { return 302 /ranged/clip.mp4; }\n"}) {
        // The moved location needs no folder, since it only redirects into ranged. The forbidden
        // one answers 403 although its file exists.
        for (const char* folder : {"ranged", "noranges", "noetag", "slow", "throttled", "forbidden"}) {
            std::filesystem::create_directories(server.documentRoot() / folder);
            writeFile(server.documentRoot() / folder / "clip.mp4", body);
        }
    }

    // Runs one download to dest with up to three attempts and keeps its digest for the test to
    // look at. When the download throws, the digest member keeps the value of the run before.
    std::filesystem::path download(const std::string& path, int connections,
                                   const ProgressCallback& onProgress = {}) {
        FileDownloader downloader({*client, sleeper, limiter, 3});
        Source source;
        source.url = server.url(path);
        const DownloadedFile got = downloader.downloadWithDigest(
            source, dest, FileDownloadOptions{.connections = connections, .rejectUnexpectedHTML = true}, onProgress);
        digest = got.digest;
        return got.path;
    }

    // Gives the requests for exactly this URI, in log order, so requests for other paths do not
    // disturb the counts.
    std::vector<LogLine> requestsFor(const std::string& path) {
        std::vector<LogLine> found;
        for (auto& line : logLines(server)) {
            if (line.uri == path) found.push_back(line);
        }
        return found;
    }

    std::string body = fetchPatternBody(kSize);
    // The digest the last download brought.
    std::optional<FileDigest> digest;
    NginxServer server;
    TempFolder dir;
    std::filesystem::path dest = dir / "clip.mp4";
    std::unique_ptr<SystemHTTPClient> client = directClient();
    TaskSleeper sleeper;
    BandwidthLimiter limiter{std::nullopt};
};

TEST_F(FileDownloaderNginxTest, RangesWithStrongTagsGoParallel) {
    download("/ranged/clip.mp4", 4);
    EXPECT_EQ(digestOf(dest), sha256Hex(body));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
    const auto lines = requestsFor("/ranged/clip.mp4");
    // One HEAD, then one range for each of the four parts: 1 + 4 = 5. A part that was retried
    // would show up here as a sixth line.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].method, "HEAD");
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].status, 206);
}

TEST_F(FileDownloaderNginxTest, ThrottledLocationSplitsAcrossConnections) {
    // nginx lets a connection send a second's worth at once, so each part
    // (about 400 KB) must take several seconds at the location's rate: then
    // the parts overlap however late the last worker starts on a loaded
    // machine, and no part can finish early and hand its connection on.
    download("/throttled/clip.mp4", 8);
    EXPECT_EQ(digestOf(dest), sha256Hex(body));
    const auto lines = requestsFor("/throttled/clip.mp4");
    // One HEAD and eight ranges. A part is about 394,759 bytes, which takes some six seconds at
    // 65,536 bytes a second.
    ASSERT_EQ(lines.size(), 9u);
    // Each connection is held to the location's rate, so the parts overlap
    // and each needs a connection of its own.
    std::set<std::string> connections;
    // Starts after the HEAD, whose connection may serve one of the parts as well; only the
    // connections that carried a part are counted.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].status, 206);
        connections.insert(lines[i].connection);
    }
    EXPECT_EQ(connections.size(), 8u);
}

TEST_F(FileDownloaderNginxTest, OneConnectionAsksOnceForTheWholeFile) {
    std::vector<ProgressUpdate> progress;
    download("/ranged/clip.mp4", 1, [&](const ProgressUpdate& u) { progress.push_back(u); });
    EXPECT_EQ(digestOf(dest), sha256Hex(body));
    EXPECT_TRUE(testkit::isDigestOfFile(digest, dest)) << "read back while it streamed in";
    // Takes the whole log, not just the lines for this path, so a HEAD or any other extra request
    // would fail the count.
    const auto lines = server.loggedRequests();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].method, "GET");
    EXPECT_EQ(lines[0].status, 206);
    // An open range from byte 0 asks for the whole file and still lets the server show, by
    // answering 206, that it honours ranges.
    EXPECT_EQ(lines[0].range, "bytes=0-");
    // Nothing was kept from an earlier run, so there is no tag to make the range conditional on.
    EXPECT_EQ(lines[0].ifRange, std::nullopt);
    // Progress while the body streams in, not only at its end.
    ASSERT_GE(progress.size(), static_cast<std::size_t>(kSize / FileDownloadLimits::progressStepBytes / 2));
    EXPECT_EQ(progress.back(), (ProgressUpdate{kSize, kSize, 1, 1}));
}

TEST_F(FileDownloaderNginxTest, IgnoredRangesFallBackToOneStreamedBody) {
    download("/noranges/clip.mp4", 4);
    EXPECT_EQ(digestOf(dest), sha256Hex(body));
    EXPECT_TRUE(testkit::isDigestOfFile(digest, dest)) << "a whole body beside it, moved into place";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
    const auto lines = requestsFor("/noranges/clip.mp4");
    // At least the HEAD, one part's GET and the GET that took the whole file. How many parts had
    // asked before they gave up depends on timing, so there is no exact count.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().method, "HEAD");
    // Every GET got the whole file: the parts gave up, one connection took it.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].status, 200);
}

TEST_F(FileDownloaderNginxTest, MissingTagTakesTheFileInOneRequestWithoutACheckpoint) {
    download("/noetag/clip.mp4", 4);
    EXPECT_EQ(digestOf(dest), sha256Hex(body));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
    const auto lines = requestsFor("/noetag/clip.mp4");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].method, "HEAD");  // no tag: no parts
    EXPECT_EQ(lines[1].status, 206);     // the whole file from its start
}

TEST_F(FileDownloaderNginxTest, ForbiddenIsExpired) {
    // Both strategies have to report the refusal as the same error, whether or not parallel parts
    // were asked for.
    for (int connections : {1, 4}) {
        try {
            download("/forbidden/clip.mp4", connections);
            FAIL() << "no failure";
        } catch (const EngineError& error) {
            EXPECT_EQ(error, EngineError::expired(httpStatusSentence(403)));
        }
    }
    // Neither run may leave an empty destination, a parts file or a record behind.
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(FileDownloaderNginxTest, BrowserRoutedDownloadsAreAnonymousAndNotRedirected) {
    FileDownloader downloader({*client, sleeper, limiter, 3});
    Source source;
    source.url = server.url("/ranged/clip.mp4");
    source.cookie = "session=secret";
    // The second pass starts with the first one's file already at dest, and must end with that
    // single name in the folder again.
    for (int connections : {1, 4}) {
        downloader.download(source, dest, FileDownloadOptions{.connections = connections, .routedFile = true}, {});
        EXPECT_EQ(digestOf(dest), sha256Hex(body));
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
    }
    source.url = server.url("/moved/clip.mp4");
    try {
        downloader.download(source, dest, FileDownloadOptions{.routedFile = true}, {});
        FAIL() << "no failure";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError::http(FileDownloadMessages::routedLocationChanged));
    }
    // The file from the passes above is still there, and the refused redirect put nothing beside
    // it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
}

// Runs a one-connection download in a child process until the destination
// is about half written, then kills it without warning.
void killHalfway(const std::string& url, const std::filesystem::path& dest, std::int64_t size) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child builds its own client because fork copies only the calling thread: a client
        // taken over from the parent could wait for threads that do not exist here.
        auto client = directClient();
        TaskSleeper sleeper;
        BandwidthLimiter limiter{std::nullopt};
        Source source;
        source.url = url;
        // Nothing may escape from the child. An exception passing this point would unwind into the
        // test framework and carry on a second copy of the test run, fixture destructors included.
        try {
            FileDownloader({*client, sleeper, limiter, 3}).download(source, dest, {}, {});
        } catch (...) {
        }
        ::_exit(0);
    }
    // The deadline keeps a stalled child from hanging the test. The child is killed all the same,
    // and the callers then check what it left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The destination may not exist yet, which counts as 0 bytes. For 3,158,073 bytes the wait
    // ends at 1,579,036.
    while (regularFileSize(dest).value_or(0) < size / 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that finished before the signal came has exited normally and fails here, since it
    // left no interrupted run to resume. A fatal assertion leaves only this helper, not the
    // calling test, so the callers check the files on disk themselves.
    ASSERT_TRUE(WIFSIGNALED(status));
}

TEST_F(FileDownloaderNginxTest, KilledRunResumesWithIfRange) {
    // The slow location's rate limit keeps the body from arriving whole between two looks at the
    // file size.
    const std::string url = server.url("/slow/clip.mp4");
    killHalfway(url, dest, kSize);
    // Read once the child has been reaped, so the size can no longer change and is exactly where
    // the rerun has to start.
    const std::int64_t kept = regularFileSize(dest).value_or(0);
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, kSize);
    ASSERT_TRUE(std::filesystem::exists(ResumeCheckpoint::pathFor(dest)));
    // Taken between the two runs: nginx numbers connections upwards, so a higher number than this
    // one belongs to the rerun.
    const long killedConnections = testkit::settleAccessLog(server).markerConnection;

    download("/slow/clip.mp4", 1);
    EXPECT_EQ(digestOf(dest), sha256Hex(body));
    EXPECT_TRUE(testkit::isDigestOfFile(digest, dest)) << "the kept bytes are in the digest too";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
    // The rerun asked once for exactly what was missing, under the tag.
    std::vector<LoggedRequest> rerun;
    for (const auto& line : server.loggedRequests()) {
        if (line.connection > killedConnections && line.uri == "/slow/clip.mp4") rerun.push_back(line);
    }
    ASSERT_EQ(rerun.size(), 1u);
    EXPECT_EQ(rerun[0].status, 206);
    EXPECT_EQ(rerun[0].range, "bytes=" + std::to_string(kept) + "-");
    // nginx writes a double quote as \x22 in its log. A value that starts with one is a strong
    // tag; a weak tag would start with W/.
    EXPECT_TRUE(rerun[0].ifRange && rerun[0].ifRange->starts_with("\\x22")) << rerun[0].ifRange.value_or("-");
    // Had 2,097,152 bytes been kept, the range would be "bytes=2097152-" and the body 1,060,921
    // bytes: no kept byte is sent again.
    EXPECT_EQ(rerun[0].bodyBytes, kSize - kept);
}

TEST_F(FileDownloaderNginxTest, FileChangedBetweenRunsRestartsCleanly) {
    const std::string url = server.url("/slow/clip.mp4");
    killHalfway(url, dest, kSize);
    ASSERT_TRUE(std::filesystem::exists(ResumeCheckpoint::pathFor(dest)));
    // Another file of the same size, so only the entity tag tells them apart.
    const std::string changed = fetchPatternBody(kSize, 99);
    writeFile(server.documentRoot() / "slow" / "clip.mp4", changed);
    // nginx makes its tag from the modification time in whole seconds and the size. The size is
    // the same, and a rewrite within the same second would repeat the tag, so the time is moved
    // clearly ahead.
    const auto later = std::filesystem::last_write_time(server.documentRoot() / "slow" / "clip.mp4") +
                       std::chrono::seconds(5);
    std::filesystem::last_write_time(server.documentRoot() / "slow" / "clip.mp4", later);
    const std::size_t before = requestsFor("/slow/clip.mp4").size();

    download("/slow/clip.mp4", 1);
    // A mix of old bytes and new ones would have the right size too; only comparing the content
    // shows that the kept half was replaced.
    EXPECT_EQ(digestOf(dest), sha256Hex(changed));
    EXPECT_TRUE(testkit::isDigestOfFile(digest, dest)) << "nothing of the old partial body";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
    const auto lines = requestsFor("/slow/clip.mp4");
    ASSERT_EQ(lines.size() - before, 1u);
    EXPECT_EQ(lines.back().status, 200);  // If-Range did not match: the whole new file
}

}  // namespace
}  // namespace tavro
