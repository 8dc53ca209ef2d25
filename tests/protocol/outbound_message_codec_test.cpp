/*
 * Encodes outbound messages and compares the JSON with literal expectations, which fixes the wire
 * names and the layout of each reply. One table covers the message kinds, and smaller tests cover
 * the receipt's names and text that is not valid UTF-8. Records such as JobSummary are read from
 * JSON first, and their own JSON form is then used again in the expected value.
 */
#include "core/protocol/outbound_message.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/protocol/message_codec.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Json = nlohmann::json;
using O = OutboundMessage;

// Records of other parts are built from their own JSON forms, so the test
// checks only how this codec lays them out.
template <class T>
T fromJson(const char* text) {
    return Json::parse(text).get<T>();
}

TEST(MessageCodecTest, EncodesEveryOutboundKind) {
    const auto row = fromJson<JobSummary>(R"({"jobId":"J1","title":"Clip","state":"running"})");
    const auto snapshot = fromJson<JobReviewSnapshot>(
        R"({"reviewId":"V","rows":[{"jobId":"J1","title":"Clip","link":"https://a.example/","reason":"r",
            "needsAttention":true,"canSelect":false}]})");
    const auto outcome = fromJson<JobReviewOutcome>(
        R"({"reviewId":"V","rows":[{"jobId":"J1","accepted":true,"message":"ok"}],"links":["https://a.example/"]})");
    const auto format = fromJson<Format>(R"({"id":"f1","kind":"hls","hasAudio":true,"hasVideo":true,"height":720})");
    const auto track = fromJson<SubtitleTrack>(R"({"code":"en","automatic":false})");
    // Categories stay unset, and the expected reply shows them as an empty array, not as a missing
    // key.
    DownloadWorkspace workspace;
    workspace.revision = "R1";
    workspace.queues = {{"Q", "Night", false}};

    // Empty values are not treated alike. An unknown file size is sent as null and a probe without
    // formats sends [], but its "subtitles" key is left out when there are no tracks. The size
    // 5,000,000,000 does not fit in 32 bits, so a narrower type on the way would show. A download
    // result has the type "jobs" too and differs by its added receipt.
    const struct {
        O message;
        Json expected;
    } cases[] = {
        {{O::Workspace{workspace}},
         {{"type", "workspace"},
          {"workspace", {{"revision", "R1"}, {"queues", Json::array({{{"id", "Q"}, {"name", "Night"}, {"stopped", false}}})},
                         {"categories", Json::array()}}}}},
        {{O::JobReview{snapshot}}, [&] {
             // The snapshot's fields sit beside "type" at the top level, unlike the workspace,
             // which is nested under a key of its own.
             Json j = Json(snapshot);
             j["type"] = "jobReview";
             return j;
         }()},
        {{O::JobReviewResult{outcome}}, [&] {
             // Laid out flat in the same way. The wire type is "jobReviewOutcome", although the
             // C++ message is called JobReviewResult.
             Json j = Json(outcome);
             j["type"] = "jobReviewOutcome";
             return j;
         }()},
        {{O::FileSizeResult{std::nullopt}}, {{"type", "fileSizeResult"}, {"bytes", nullptr}}},
        {{O::FileSizeResult{5'000'000'000}}, {{"type", "fileSizeResult"}, {"bytes", 5'000'000'000}}},
        {{O::FolderRecheckResult{3}}, {{"type", "folderRecheckResult"}, {"imported", 3}}},
        {{O::CancelWaitingResult{"J1"}}, {{"type", "cancelWaitingResult"}, {"jobId", "J1"}}},
        {{O::CollectionResult{{{"1", "https://a.example/1", "One"}, {"2", "https://a.example/2", "Two"}}}},
         {{"type", "collectionResult"},
          {"items", Json::array({{{"id", "1"}, {"url", "https://a.example/1"}, {"title", "One"}},
                                 {{"id", "2"}, {"url", "https://a.example/2"}, {"title", "Two"}}})}}},
        {{O::ProbeReply{"J1", {}, {}}}, {{"type", "probeResult"}, {"jobId", "J1"}, {"formats", Json::array()}}},
        {{O::ProbeReply{"J1", {format}, {track}}},
         {{"type", "probeResult"}, {"jobId", "J1"}, {"formats", Json::array({Json(format)})},
          {"subtitles", Json::array({Json(track)})}}},
        {{O::Progress{"J1", ProgressUpdate{10, 100, 1, 4}}},
         {{"type", "progress"}, {"jobId", "J1"}, {"bytes", 10}, {"totalBytes", 100}, {"segmentsDone", 1},
          {"segmentsTotal", 4}}},
        {{O::Done{"J1", "/srv/media/Clip.mp4"}}, {{"type", "done"}, {"jobId", "J1"}, {"path", "/srv/media/Clip.mp4"}}},
        {{O::Error{"J1", "http", "HTTP 404"}},
         {{"type", "error"}, {"jobId", "J1"}, {"code", "http"}, {"message", "HTTP 404"}}},
        {{O::Jobs{{row}}}, {{"type", "jobs"}, {"jobs", Json::array({Json(row)})}}},
        {{O::DownloadResult{{"J0", "J1", DownloadReceipt::Disposition::newJob, JobSummary::State::queued}, {row}}},
         {{"type", "jobs"},
          {"jobs", Json::array({Json(row)})},
          {"downloadReceipt",
           {{"requestedJobId", "J0"}, {"jobId", "J1"}, {"disposition", "new"}, {"state", "queued"}}}}},
    };
    for (const auto& c : cases) {
        const std::string bytes = MessageCodec::encodeOutbound(c.message);
        // Each encoded message has to stay on one line, so compact output is required and indented
        // output would fail here.
        EXPECT_EQ(bytes.find('\n'), std::string::npos);
        // Parsed before comparing, so the order of the keys does not matter.
        EXPECT_EQ(Json::parse(bytes), c.expected) << bytes;
    }
}

TEST(MessageCodecTest, ReceiptDispositions) {
    // Checks both directions, since the same names are used to write and to read a disposition.
    for (auto [d, name] : {std::pair{DownloadReceipt::Disposition::newJob, "new"},
                           std::pair{DownloadReceipt::Disposition::reused, "reused"},
                           std::pair{DownloadReceipt::Disposition::resumed, "resumed"},
                           std::pair{DownloadReceipt::Disposition::retried, "retried"}}) {
        EXPECT_EQ(rawValue(d), name);
        EXPECT_EQ(fromRawValue<DownloadReceipt::Disposition>(name), d);
    }
    // The wire name is "new"; the name of the C++ enumerator must not be accepted in its place.
    EXPECT_FALSE(fromRawValue<DownloadReceipt::Disposition>("newJob"));
}

TEST(MessageCodecTest, BrokenTextIsRepairedNotFatal) {
    // The byte FF cannot occur in UTF-8, and the JSON library's default is to throw on it. The
    // encoder must replace it with U+FFFD, the bytes EF BF BD, so that a strange error text still
    // reaches the client.
    const std::string bytes = MessageCodec::encodeOutbound({O::Error{"J1", "remux", "bad \xFF byte"}});
    EXPECT_EQ(Json::parse(bytes)["message"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace tavro
