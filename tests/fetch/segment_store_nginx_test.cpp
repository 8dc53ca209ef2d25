// The segment store against a real nginx on loopback, with HLS pieces that
// ffmpeg made: fMP4 segments with their initialization section, and one
// transport stream read in byte ranges.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/fetch/segment_store.h"
#include "core/hls/hls_parser.h"
#include "core/hls/hls_playlist.h"
#include "core/http/system_http_client.h"
#include "core/util/crypto.h"
#include "tests/support/engine_media.h"
#include "tests/support/fetch_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::TempFolder;
using testkit::NginxServer;
using testkit::readFile;

// Makes a six-second test clip and cuts it into HLS pieces. At 25 frames a second, "-g 25" gives a
// key frame each second, which is where ffmpeg can cut for the one-second target. The playlist
// path must come last because ffmpeg applies options to the output that follows them.
void makeHls(const std::filesystem::path& folder, const std::vector<std::string>& extra,
             const std::string& segmentName) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=160x120:rate=25:duration=6", "-c:v", "libx264", "-g", "25",
                                  "-pix_fmt", "yuv420p", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const std::string& a : {std::string("-hls_segment_filename"), (folder / segmentName).string(),
                                 (folder / "index.m3u8").string()}) {
        argv.push_back(a);
    }
    const auto result = testkit::runTool(argv);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
}

class SegmentStoreNginxTest : public ::testing::Test {
protected:
    // What the plan expects in each piece's file, next to the piece.
    struct Planned {
        std::vector<PlannedSegment> pieces;
        std::vector<std::string> expected;
    };

    // Builds the piece list from the playlist on disk, while the URLs point at the server. The
    // expected bytes are read straight from the document root, so they stay independent of the
    // HTTP path under test.
    Planned plan(const std::string& folder) {
        const std::filesystem::path root = server.documentRoot() / folder;
        const Url base = *Url::parse(server.url("/" + folder + "/index.m3u8"));
        const auto media = std::get<HlsMedia>(HlsParser::parse(readFile(root / "index.m3u8"), base));
        Planned planned;
        auto add = [&](const SharedText& uri, const std::optional<HlsByteRange>& range, const std::string& name) {
            const std::string whole = readFile(root / Url::parse(uri.view())->lastPathSegment());
            const std::string bytes =
                range ? whole.substr(static_cast<std::size_t>(range->offset), static_cast<std::size_t>(range->length))
                      : whole;
            // The exact size goes into the plan because the store reuses a file only when it can
            // compare its length with this number.
            planned.pieces.emplace_back(uri, range, HlsKey{}, name, 0,
                                        std::optional<std::int64_t>(static_cast<std::int64_t>(bytes.size())));
            planned.expected.push_back(bytes);
        };
        // The initialization section comes first when there is one, which shifts the rest: in the
        // fMP4 test files[1] is piece0 and files[2] is piece1. Without it, index and name agree.
        if (media.map) add(media.map->uri, media.map->byteRange, "init.mp4");
        for (std::size_t i = 0; i < media.segments.size(); ++i) {
            add(media.segments[i].uri, media.segments[i].byteRange, "piece" + std::to_string(i));
        }
        return planned;
    }

    std::vector<std::filesystem::path> fetch(const Planned& planned, BandwidthLimiter& limiter) {
        // A new store for each call means that only the files in the folder can carry progress
        // from one fetch to the next.
        SegmentStore store({*client, sleeper, limiter, 3}, scratch.path() / "pieces", 6);
        Source source;
        source.url = server.url("/index.m3u8");
        auto files = store.fetch(planned.pieces, source, {});
        EXPECT_EQ(files.size(), planned.expected.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Comparing digests keeps a failure message short where raw media bytes would flood
            // it.
            EXPECT_EQ(sha256Hex(readFile(files[i])), sha256Hex(planned.expected[i])) << files[i];
        }
        return files;
    }

    // The requests answered so far, every one of them logged (nginx logs a
    // request a moment after the client has its answer), the markers that
    // waited for the log left out.
    std::size_t requestCount() const {
        const auto settled = testkit::settleAccessLog(server);
        return static_cast<std::size_t>(
            std::count_if(settled.lines.begin(), settled.lines.end(), [](const testkit::AccessLine& line) {
                return !line.uri.starts_with(testkit::accessLogMarkerPrefix);
            }));
    }

    NginxServer server;
    TempFolder scratch;
    // The resolver answers with a direct connection, so a proxy set on the machine cannot come
    // between the client and the loopback server.
    std::unique_ptr<SystemHTTPClient> client = std::make_unique<SystemHTTPClient>(
        HTTPSessionConfiguration{}, [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
    TaskSleeper sleeper;
    BandwidthLimiter unlimited{std::nullopt};
};

TEST_F(SegmentStoreNginxTest, FragmentedMp4PiecesAreFetchedAndReused) {
    makeHls(server.documentRoot() / "fmp4", {"-hls_segment_type", "fmp4"}, "seg%03d.m4s");
    const Planned planned = plan("fmp4");
    ASSERT_GE(planned.pieces.size(), 4u);
    EXPECT_EQ(planned.pieces[0].outputName, "init.mp4");
    const auto files = fetch(planned, unlimited);
    // Without a limit each piece takes one request. The count covers the server's whole life, so
    // later checks build on this number.
    EXPECT_EQ(requestCount(), planned.pieces.size());

    // Complete pieces are not asked for again; a lost and a cut piece are.
    fetch(planned, unlimited);
    EXPECT_EQ(requestCount(), planned.pieces.size());
    std::filesystem::remove(files[1]);
    std::filesystem::resize_file(files[2], 10);
    fetch(planned, unlimited);
    // The missing piece and the one cut to 10 bytes cost one request each. The others still have
    // their planned size and cost none.
    EXPECT_EQ(requestCount(), planned.pieces.size() + 2);
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"pieces"});
}

TEST_F(SegmentStoreNginxTest, SingleFileByteRangesDirectAndThrottled) {
    makeHls(server.documentRoot() / "single", {"-hls_flags", "single_file"}, "all.ts");
    const Planned planned = plan("single");
    ASSERT_GE(planned.pieces.size(), 4u);
    // The throttled half reads the ranges of pieces 1 and 2, so the playlist must really use byte
    // ranges.
    ASSERT_TRUE(planned.pieces[1].byteRange);
    fetch(planned, unlimited);

    // Under a limit the pieces come in chunks that continue a cut piece.
    std::filesystem::resize_file(scratch.path() / "pieces" / "piece1", 1000);
    std::filesystem::remove(scratch.path() / "pieces" / "piece2");
    // Any limit switches the store to chunked requests; 64 MiB a second is high enough that the
    // small pieces hardly have to wait.
    BandwidthLimiter limited{64 * 1024 * 1024};
    const std::size_t before = requestCount();
    fetch(planned, limited);
    const HlsByteRange piece1Range = *planned.pieces[1].byteRange;
    const std::int64_t chunk = limited.recommendedRequestBytes(SegmentStoreLimits::chunkBytes);
    // Division rounded up: with a chunk of 100 bytes, 250 bytes need (250 + 99) / 100 = 3
    // requests.
    const auto chunksFor = [chunk](std::int64_t bytes) { return static_cast<std::size_t>((bytes + chunk - 1) / chunk); };
    // piece1 keeps its first 1000 bytes and asks only for the rest, while the deleted piece2 is
    // fetched from its start. The other pieces are complete and add nothing.
    EXPECT_EQ(requestCount() - before,
              chunksFor(piece1Range.length - 1000) + chunksFor(planned.pieces[2].byteRange->length));
}

}  // namespace
}  // namespace tavro
