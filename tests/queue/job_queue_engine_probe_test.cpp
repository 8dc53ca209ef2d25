// The queue's probes are the engine's: what a link offers comes back as the
// engine reads it, and a refusal keeps the engine's case and sentence.

#include "core/queue/job_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/model/engine_error.h"
#include "core/queue/job_queue.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::QueueFixture;

// Keeps the order in which the formats were offered, so one vector comparison checks their number,
// identity and order at once.
std::vector<std::string> formatIds(const ProbeResult& result) {
    std::vector<std::string> ids;
    for (const Format& format : result.formats) ids.push_back(format.id);
    return ids;
}

CaptureJob captureOf(MediaKind kind, const std::string& url) {
    CaptureJob capture = testkit::sampleQueueCapture("probejob1");
    capture.kind = kind;
    capture.source.url = url;
    return capture;
}

TEST(JobQueueEngineProbeTest, AQueueProbeIsTheEnginesProbe) {
    QueueFixture fixture;
    // The two scripted playlists differ only in their last line. With #EXT-X-ENDLIST the playlist
    // is complete and offers a format; without it the same segment list counts as live and is
    // refused.
    fixture.http->add("https://media.test/v/index.m3u8", {200},
                      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg0.ts\n#EXT-X-ENDLIST\n");
    fixture.http->add("https://media.test/live/index.m3u8", {200}, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg0.ts\n");
    const auto queue = fixture.make();

    // A progressive link needs no request; a playlist is read.
    EXPECT_EQ(formatIds(queue->probeMedia(captureOf(MediaKind::progressive, "https://unreachable.invalid/a.mp4"))),
              std::vector<std::string>{"file"});
    EXPECT_EQ(formatIds(queue->probeMedia(captureOf(MediaKind::hls, "https://media.test/v/index.m3u8"))),
              std::vector<std::string>{"media"});
    // The plain probe returns the format list itself, so its size has to match the one format that
    // probeMedia found behind the same link.
    EXPECT_EQ(queue->probe(captureOf(MediaKind::hls, "https://media.test/v/index.m3u8")).size(), 1u);

    // Turns a thrown EngineError into a value so that it can be compared whole. A probe that
    // succeeds gives nullopt, which fails the comparison; an exception of another type still
    // leaves the lambda and fails the test.
    const auto refusal = [&](const CaptureJob& capture) -> std::optional<EngineError> {
        try {
            queue->probeMedia(capture);
        } catch (const EngineError& error) {
            return error;
        }
        return std::nullopt;
    };
    // Host and path are those of the playlist that was read above, so only the scheme can be the
    // reason for this refusal.
    EXPECT_EQ(refusal(captureOf(MediaKind::hls, "ftp://media.test/v/index.m3u8")),
              EngineError::unsupported("probe needs an http(s) URL"));
    EXPECT_EQ(refusal(captureOf(MediaKind::hls, "https://media.test/live/index.m3u8")),
              EngineError::live("playlist is live"));
}

}  // namespace
}  // namespace tavro
