// The capture-job and workspace-edit rules of the command schema, on the real
// decoding path (MessageCodec::decodeInboundEnvelope), and what a message
// that passes decodes to.

#include "core/protocol/capture_job_schema.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/protocol/message_codec.h"
#include "tests/protocol/reply_outcome.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Json = nlohmann::json;
using namespace protocol_test;

// Queue and category ids have to be UUIDs; this one serves as both. Texts such as "night" or "Q"
// are refused in the rows below.
const char* kQueue = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
// A well-formed revision, used for the workspace as a whole and for each job target, so that a row
// about something else is not refused for its revision.
const char* kRevision = "9A0C0305-E82C-3301-3F25-04E04F8911D3";

// The smallest download that passes: empty page fields and a source with
// all five keys.
Json download() {
    // Built anew on each call, so no test sees another's changes. "protocolVersion" and
    // "requestId" belong to the envelope, while "version" belongs to the job. There is no
    // "desktopWorkspace" key, so rows with a queue, category or destination have to go through
    // desktop() to get past that check.
    return Json::parse(R"({"type":"download","protocolVersion":2,"requestId":"r-1","version":1,"jobId":"J1",
        "kind":"hls","pageUrl":"","pageTitle":"","source":{"url":"https://cdn.example/a.m3u8","referrer":"",
        "userAgent":"","cookie":"","extraHeaders":{}}})");
}

// Works on its own copy, so the shared base of a table stays as it was. The pointer may name a
// nested key such as "/source/cookie"; an absent last key is added and a present one replaced.
// Passing nullptr stores a JSON null, which is not the same as leaving the key out.
Json with(Json message, const std::string& pointer, Json value) {
    message[Json::json_pointer(pointer)] = std::move(value);
    return message;
}

// Erasing needs the object that holds the key: "/source/cookie" splits into the parent "/source"
// and the key "cookie", and "/source" into the root and "source". Removing a key that is not there
// changes nothing.
Json without(Json message, const std::string& pointer) {
    const Json::json_pointer p(pointer);
    message[p.parent_pointer()].erase(p.back());
    return message;
}

// Declares that the client takes part in the desktop workspace, without which a download that
// names a queue is refused with "desktopWorkspace".
Json desktop(Json message) {
    message["desktopWorkspace"] = true;
    return message;
}

// Sends the message through its text form, so parsing is part of what is tested. The decoded
// envelope is dropped here; PassingMessageDecodesToItsJob looks at the values.
Outcome decoded(const Json& message) {
    return outcomeOf([&] { MessageCodec::decodeInboundEnvelope(message.dump()); });
}

// One table row. The expected outcome includes which field is blamed, so a message refused for the
// wrong reason fails the test as well.
struct Case {
    Json message;
    Outcome expected;
};

void expectAll(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Prints the message with a failure, since the rows have no names. dump() throws on text
        // that is not valid UTF-8, so a row cannot carry broken bytes.
        SCOPED_TRACE(c.message.dump());
        EXPECT_EQ(decoded(c.message), c.expected);
    }
}

// Names run X-H0, X-H1 and so on. They are 4 bytes long for counts up to 10, and the size sums in
// SourceAndHeaders rely on that.
Json headers(int count, std::size_t valueBytes) {
    Json out = Json::object();
    for (int i = 0; i < count; ++i) out["X-H" + std::to_string(i)] = std::string(valueBytes, 'v');
    return out;
}

TEST(CaptureJobSchemaTest, TopLevelFields) {
    const Json base = download();
    // Bounds are tested on both sides: 4096 characters of title pass and 4097 do not, and
    // connections run from 1 to 32. Numbers must be JSON integers, so 2.0 and true are refused
    // even though they would convert. The highest rate, 9007199254740991, is 2^53 - 1, the end of
    // the range in which a double holds every integer exactly. Kinds are matched with their case,
    // so "HLS" fails. A probe needs a request id, and a probe with a queue is refused as
    // "probe.queueId" before the missing "desktopWorkspace" is noticed.
    expectAll({
        {base, accepted()},
        {with(base, "/type", "downloadLater"), accepted()},
        {without(with(base, "/type", "probe"), "/requestId") , missingRequestId()},
        {with(base, "/type", "probe"), accepted()},
        {with(base, "/version", 2), schema("version")},
        {with(base, "/version", "1"), schema("version")},
        {without(base, "/version"), schema("version")},
        {with(base, "/jobId", "a/b"), schema("jobId")},
        {with(base, "/kind", "HLS"), schema("kind")},
        {with(base, "/kind", "smooth"), accepted()},
        {with(base, "/pageUrl", "https://site.example/watch?v=1"), accepted()},
        {with(base, "/pageUrl", "file:///etc/passwd"), schema("pageUrl")},
        {with(base, "/pageTitle", "Clip\twith tab"), schema("pageTitle")},
        {with(base, "/pageTitle", std::string(4096, 't')), accepted()},
        {with(base, "/pageTitle", std::string(4097, 't')), schema("pageTitle")},
        {without(base, "/pageTitle"), schema("pageTitle")},
        {with(base, "/fileConnections", 0), schema("fileConnections")},
        {with(base, "/fileConnections", 33), schema("fileConnections")},
        {with(base, "/fileConnections", 2.0), schema("fileConnections")},
        {with(base, "/fileConnections", true), schema("fileConnections")},
        {with(base, "/fileConnections", 1), accepted()},
        {with(base, "/fileConnections", 32), accepted()},
        {with(base, "/maxBytesPerSecond", 9007199254740991LL), accepted()},
        {with(base, "/maxBytesPerSecond", 9007199254740992LL), schema("maxBytesPerSecond")},
        {with(base, "/expectedBytes", 0), schema("expectedBytes")},
        {with(base, "/expectedBytes", -1), schema("expectedBytes")},
        {with(base, "/speedPreset", "medium"), accepted()},
        {with(base, "/speedPreset", "fast"), schema("speedPreset")},
        {with(base, "/forceDownload", true), accepted()},
        {with(base, "/forceDownload", 1), schema("forceDownload")},
        // Only an absent key means "not given".
        {with(base, "/selection", nullptr), schema("selection")},
        {with(base, "/forceDownload", nullptr), schema("forceDownload")},
        {with(base, "/speedPreset", nullptr), schema("speedPreset")},
        {with(base, "/credentialRefreshRequired", true), schema("download.credentialRefreshRequired")},
        {desktop(with(base, "/queueId", kQueue)), accepted()},
        {desktop(with(base, "/queueId", "night")), schema("queueId")},
        {desktop(with(base, "/categoryId", nullptr)), schema("categoryId")},
        // Queues, categories and destinations are desktop-workspace features.
        {with(base, "/queueId", kQueue), schema("desktopWorkspace")},
        {with(with(base, "/type", "probe"), "/queueId", kQueue), schema("probe.queueId")},
    });
}

TEST(CaptureJobSchemaTest, SuggestedFilenameOnlyForFileDownloads) {
    // The field is accepted only for this kind: the same key on the unchanged hls download is
    // refused near the end of the table.
    const Json file = with(download(), "/kind", "file");
    // The name has to be a plain file name on its own. Refused are a leading or trailing dot, both
    // kinds of slash, "CON", which Windows reserves even with an extension, and U+202E, which
    // reverses how the text after it is displayed. 160 characters pass and 161 do not. A valid
    // name is still refused on a probe, and on a message without "protocolVersion" and
    // "requestId".
    expectAll({
        {with(file, "/suggestedFilename", "report 2024.pdf"), accepted()},
        {with(with(file, "/type", "downloadLater"), "/suggestedFilename", "report.pdf"), accepted()},
        {with(file, "/suggestedFilename", ".bashrc"), schema("suggestedFilename")},
        {with(file, "/suggestedFilename", "../evil.pdf"), schema("suggestedFilename")},
        {with(file, "/suggestedFilename", "a/b.pdf"), schema("suggestedFilename")},
        {with(file, "/suggestedFilename", "a\\b.pdf"), schema("suggestedFilename")},
        {with(file, "/suggestedFilename", "CON.txt"), schema("suggestedFilename")},
        {with(file, "/suggestedFilename", "name."), schema("suggestedFilename")},
        {with(file, "/suggestedFilename", "a\u202eb.pdf"), schema("suggestedFilename")},
        {with(file, "/suggestedFilename", std::string(161, 'n')), schema("suggestedFilename")},
        {with(file, "/suggestedFilename", std::string(160, 'n')), accepted()},
        {with(file, "/suggestedFilename", 5), schema("suggestedFilename")},
        {with(download(), "/suggestedFilename", "clip.mp4"), schema("suggestedFilename")},
        {with(with(file, "/type", "probe"), "/suggestedFilename", "report.pdf"), schema("suggestedFilename")},
        {without(without(with(file, "/suggestedFilename", "report.pdf"), "/protocolVersion"), "/requestId"),
         schema("suggestedFilename")},
    });
}

TEST(CaptureJobSchemaTest, SourceAndHeaders) {
    const Json base = download();
    // One more than the 64 headers that are accepted; the values are a single byte, so only the
    // count can be the reason.
    Json tooMany = headers(65, 1);
    // Seven full headers and one that brings names and values to the bound.
    Json tooBig = headers(7, 16384);
    // The seven headers take 7 * (4 + 16384) = 114,716 bytes and the name "X-Last" takes 6, so a
    // value of 16,351 bytes brings the sum to 131,073, one over the bound. That value is below
    // 16,384, so the limit on a single value does not answer first.
    tooBig["X-Last"] = std::string(131073 - 7 * (4 + 16384) - 6, 'v');
    Json justFits = tooBig;
    // One byte less, 16,350, makes the sum exactly 131,072, which is still accepted.
    justFits["X-Last"] = std::string(131072 - 7 * (4 + 16384) - 6, 'v');
    // The source keys have to be present even when empty, and a key outside the five is refused
    // even if its value is false. Line breaks are refused in the user agent, cookie and header
    // values, because they would start a new header line; a tab is accepted in the user agent and
    // header values. Header names are compared without regard to case, so "Authorization" and
    // "authorization" are duplicates. Errors for forbidden names use lower case
    // ("transfer-encoding"), while errors for bad values keep the name as it was sent ("X-Line").
    // Cookies have their own field and may not come in as an extra header.
    expectAll({
        {with(base, "/source/cookie", "session=abc; theme=dark"), accepted()},
        {without(base, "/source/cookie"), schema("source.cookie")},
        {without(base, "/source"), schema("source")},
        {with(base, "/source", "https://cdn.example/a"), schema("source")},
        {with(base, "/source/credentialRefreshRequired", false), schema("source.credentialRefreshRequired")},
        {with(base, "/source/url", ""), schema("source.url")},
        {with(base, "/source/url", "ftp://cdn.example/a"), schema("source.url")},
        {with(base, "/source/referrer", "https://site.example/page"), accepted()},
        {with(base, "/source/referrer", "about:blank"), schema("source.referrer")},
        {with(base, "/source/userAgent", "Agent\t1.0"), accepted()},
        {with(base, "/source/userAgent", "Agent\r\nX-Injected: 1"), schema("source.userAgent")},
        {with(base, "/source/cookie", "a=b\nc=d"), schema("source.cookie")},
        {with(base, "/source/cookie", std::string(65537, 'c')), schema("source.cookie")},
        {with(base, "/source/extraHeaders", headers(64, 1)), accepted()},
        {with(base, "/source/extraHeaders", tooMany), schema("source.extraHeaders.count")},
        {with(base, "/source/extraHeaders", justFits), accepted()},
        {with(base, "/source/extraHeaders", tooBig), schema("source.extraHeaders.bytes")},
        {with(base, "/source/extraHeaders", Json::array()), schema("source.extraHeaders")},
        {with(base, "/source/extraHeaders", Json{{"Authorization", "Bearer t"}, {"authorization", "x"}}),
         schema("source.extraHeaders.duplicate")},
        {with(base, "/source/extraHeaders", Json{{"Cookie", "a=b"}}), schema("source.extraHeaders.cookie")},
        {with(base, "/source/extraHeaders", Json{{"Transfer-Encoding", "chunked"}}),
         schema("source.extraHeaders.transfer-encoding")},
        {with(base, "/source/extraHeaders", Json{{"Bad Name", "x"}}), schema("source.extraHeaders.name")},
        {with(base, "/source/extraHeaders", Json{{"X:Y", "x"}}), schema("source.extraHeaders.name")},
        {with(base, "/source/extraHeaders", Json{{"", "x"}}), schema("source.extraHeaders.name")},
        {with(base, "/source/extraHeaders", Json{{std::string(129, 'X'), "x"}}), schema("source.extraHeaders.name")},
        {with(base, "/source/extraHeaders", Json{{"X-Tab", "a\tb"}}), accepted()},
        {with(base, "/source/extraHeaders", Json{{"X-Line", "a\nb"}}), schema("source.extraHeaders.X-Line")},
        {with(base, "/source/extraHeaders", Json{{"X-Num", 5}}), schema("source.extraHeaders.X-Num")},
        {with(base, "/source/extraHeaders", Json{{"X-Long", std::string(16385, 'v')}}),
         schema("source.extraHeaders.X-Long")},
        {with(base, "/source/extraHeaders", Json{{"Authorization", "Bearer token"}, {"Origin", "https://a.example"}}),
         accepted()},
    });
}

TEST(CaptureJobSchemaTest, SelectionOutputAndDestination) {
    const Json base = download();
    // Subtitle choices are accepted for a watch page, so the output rows start from this kind;
    // otherwise the check of output against kind could answer instead of the rule under test.
    const Json page = with(base, "/kind", "page");
    // Used for the opposite: {"audio": "mp3"} is accepted for a page, but the same output is
    // refused for a file.
    const Json file = with(base, "/kind", "file");
    // Which selection keys are needed or allowed depends on the mode: "format" needs a non-empty
    // formatId, "heightLimit" needs a height and refuses a formatId, while "height" and
    // "audioOnly" accept both. An unknown key is blamed by its full path, as in "selection.codec".
    // Outputs that pass the schema can still fail later with a different error type, for example a
    // subtitle language without a format. A destination must name its collision rule, "keepBoth"
    // or "fail"; "overwrite" is refused. Its folder may be left out, but may not be empty or null.
    expectAll({
        {with(base, "/selection", Json{{"mode", "best"}}), accepted()},
        {with(base, "/selection", Json{{"mode", "height"}, {"height", 720}, {"formatId", "f1"}}), accepted()},
        {with(base, "/selection", Json{{"mode", "format"}}), schema("selection.formatId")},
        {with(base, "/selection", Json{{"mode", "heightLimit"}, {"height", 720}, {"formatId", "f"}}),
         schema("selection.formatId")},
        {with(base, "/selection", Json{{"mode", "heightLimit"}}), schema("selection.height")},
        {with(base, "/selection", Json{{"mode", "height"}, {"height", 16385}}), schema("selection.height")},
        {with(base, "/selection", Json{{"mode", "audioOnly"}, {"formatId", "f"}, {"height", 1}}), accepted()},
        {with(base, "/selection", Json{{"mode", "Best"}}), schema("selection.mode")},
        {with(base, "/selection", Json{{"mode", "best"}, {"codec", "h264"}}), schema("selection.codec")},
        {with(base, "/selection", Json{{"mode", "format"}, {"formatId", ""}}), schema("selection.formatId")},

        {with(page, "/output", Json{{"audio", "mp3"}}), accepted()},
        {with(page, "/output", Json{{"subtitleLanguage", "en-US"}, {"subtitleFormat", "srt"}}), accepted()},
        {with(page, "/output", Json{{"subtitleFormat", "ass"}}), schema("output.subtitleFormat")},
        {with(page, "/output", Json{{"audio", "flac"}}), schema("output.audio")},
        {with(page, "/output", Json{{"automaticSubtitles", "yes"}}), schema("output.automaticSubtitles")},
        {with(page, "/output", Json{{"video", "h264"}}), schema("output.video")},
        {with(page, "/output", "mp3"), schema("output")},
        // The output choice's own decoding and kind check answer unchanged.
        {with(file, "/output", Json{{"audio", "mp3"}}),
         otherError("EngineError.unsupported: Output choices apply to media, not arbitrary files.")},
        {with(page, "/output", Json{{"subtitleLanguage", "en"}}),
         otherError("EngineError.unsupported: Choose a subtitle language and SRT or VTT for a watch page.")},
        {with(page, "/output", Json{{"subtitleLanguage", 5}}), otherError("JsonDecodeError")},

        {desktop(with(base, "/destination", Json{{"collision", "keepBoth"}})), accepted()},
        {desktop(with(base, "/destination", Json{{"collision", "fail"}, {"folder", "/srv/media"},
                                                 {"filename", "My clip"}})),
         accepted()},
        {desktop(with(base, "/destination", Json{{"folder", "/srv"}})), schema("destination.collision")},
        {desktop(with(base, "/destination", Json{{"collision", "overwrite"}})), schema("destination.collision")},
        {desktop(with(base, "/destination", Json{{"collision", "fail"}, {"filename", std::string(161, 'f')}})),
         schema("destination.filename")},
        {desktop(with(base, "/destination", Json{{"collision", "fail"}, {"folder", ""}})),
         schema("destination.folder")},
        {desktop(with(base, "/destination", Json{{"collision", "fail"}, {"folder", nullptr}})),
         schema("destination.folder")},
        {desktop(with(base, "/destination", Json{{"collision", "fail"}, {"mode", "0777"}})),
         schema("destination.mode")},
        {desktop(with(base, "/destination", nullptr)), schema("destination")},
    });
}

TEST(CaptureJobSchemaTest, PassingMessageDecodesToItsJob) {
    // The file kind is needed for the suggested filename below to pass.
    Json message = with(download(), "/kind", "file");
    message["suggestedFilename"] = "report.pdf";
    // Needed for the queue and the destination that follow; without it the message would be
    // refused before there is a job to look at.
    message["desktopWorkspace"] = true;
    message["queueId"] = kQueue;
    message["destination"] = Json{{"collision", "fail"}, {"folder", "/srv/media"}};
    message["source"]["cookie"] = "session=1";
    message["source"]["extraHeaders"] = Json{{"Authorization", "Bearer t"}};
    const InboundEnvelope envelope = MessageCodec::decodeInboundEnvelope(message.dump());
    // The kinds are asserted before each std::get, which would throw on another alternative; a
    // failed assertion ends the test with a clearer message.
    ASSERT_EQ(envelope.request.kind(), IPCRequest::Kind::message);
    const auto& inbound = std::get<InboundMessage>(envelope.request.value);
    ASSERT_EQ(inbound.kind(), InboundMessage::Kind::download);
    // A reference into the envelope, which therefore has to stay alive for the checks below.
    const CaptureJob& job = std::get<InboundMessage::Download>(inbound.value).job;
    EXPECT_EQ(job.kind, MediaKind::file);
    EXPECT_EQ(job.suggestedFilename, "report.pdf");
    EXPECT_EQ(job.queueId, kQueue);
    // Stops the test before the destination is dereferenced if it was not decoded.
    ASSERT_TRUE(job.destination);
    EXPECT_EQ(job.destination->folder, "/srv/media");
    EXPECT_EQ(job.source.cookie, "session=1");
    EXPECT_EQ(job.source.extraHeaders.at("Authorization"), "Bearer t");
    // A message cannot set this flag, since the schema refuses the key in the source as well as at
    // the top level; a decoded job has it false.
    EXPECT_FALSE(job.source.credentialRefreshRequired);
    // These two come from the envelope and not from the job: the "desktopWorkspace" flag and the
    // request id from download().
    EXPECT_TRUE(envelope.acceptsDesktopWorkspace);
    EXPECT_EQ(envelope.requestId, "r-1");
}

// Wraps an edit body in an envelope that passes, so a refusal comes from the body. The body is
// taken by value and moved in; it may also be something other than an object, such as the array in
// one of the rows.
Json edit(Json body) { return Json{{"type", "editWorkspace"}, {"protocolVersion", 2}, {"requestId", "r"},
                                   {"desktopWorkspace", true}, {"expectedRevision", kRevision},
                                   {"edit", std::move(body)}}; }

// Pairs a job id with a valid revision. The id is not checked here, so rows can pass good and bad
// ones.
Json target(const std::string& jobId) { return Json{{"jobId", jobId}, {"revision", kRevision}}; }

// Each action has its own set of keys. A missing or surplus key is blamed on "edit" as a whole, as
// is an action that is absent or not a string, while an unknown action name gives "edit.action"
// and a bad value gives its own path, such as "edit.name". Parts shared with other messages keep
// their short paths: a bad job target gives "job", "jobId" or "revision", and a bad destination
// gives "destination.collision".
TEST(WorkspaceEditSchemaTest, ActionsAndTheirKeys) {
    // The ids j0 to j100 are all different, because a repeated job is refused with the same
    // "edit.jobs" and would hide whether the count was the reason.
    Json hundredOne = Json::array();
    for (int i = 0; i < 101; ++i) hundredOne.push_back(target("j" + std::to_string(i)));
    Json hundred = hundredOne;
    // Removes the last element, j100, which leaves exactly the 100 targets that are accepted.
    hundred.erase(hundred.size() - 1);
    // Null has a meaning in some places only. It is accepted as the id in assignQueue, as the
    // folder and host of a new category and as the destination in setDestination, but refused as
    // the id in renameQueue. In a download, by contrast, a null destination is refused. A job list
    // needs 1 to 100 different targets. A job id may be a file path behind "file:", although a
    // plain "a/b" is refused.
    expectAll({
        {edit(Json{{"action", "createQueue"}, {"name", "Night"}}), accepted()},
        {edit(Json{{"action", "createQueue"}, {"name", "Night"}, {"id", kQueue}}), schema("edit")},
        {edit(Json{{"action", "createQueue"}}), schema("edit")},
        {edit(Json{{"action", "explode"}}), schema("edit.action")},
        {edit(Json{{"name", "x"}}), schema("edit")},
        {edit(Json{{"action", 3}}), schema("edit")},
        {edit(Json::array()), schema("edit")},
        {edit(Json{{"action", "createQueue"}, {"name", ""}}), schema("edit.name")},
        {edit(Json{{"action", "createQueue"}, {"name", std::string(81, 'n')}}), schema("edit.name")},
        {edit(Json{{"action", "renameQueue"}, {"id", kQueue}, {"name", "Day"}}), accepted()},
        {edit(Json{{"action", "renameQueue"}, {"id", nullptr}, {"name", "Day"}}), schema("edit.id")},
        {edit(Json{{"action", "removeQueue"}, {"id", "Q"}}), schema("edit.id")},
        {edit(Json{{"action", "setQueueStopped"}, {"id", kQueue}, {"stopped", true}}), accepted()},
        {edit(Json{{"action", "setQueueStopped"}, {"id", kQueue}, {"stopped", 1}}), schema("edit.stopped")},
        {edit(Json{{"action", "createCategory"}, {"name", "Talks"}, {"folder", nullptr}, {"host", nullptr}}),
         accepted()},
        {edit(Json{{"action", "createCategory"}, {"name", "Talks"}, {"folder", "/srv/talks"},
                   {"host", std::string(254, 'h')}}),
         schema("edit.host")},
        {edit(Json{{"action", "createCategory"}, {"name", "Talks"}, {"folder", ""}, {"host", nullptr}}),
         schema("edit.folder")},
        {edit(Json{{"action", "updateCategory"}, {"id", kQueue}, {"name", "T"}, {"folder", "/x"}, {"host", "a.b"}}),
         accepted()},
        {edit(Json{{"action", "removeCategory"}, {"id", kQueue}}), accepted()},
        {edit(Json{{"action", "assignQueue"}, {"id", nullptr}, {"jobs", {target("a")}}}), accepted()},
        {edit(Json{{"action", "assignCategory"}, {"id", kQueue}, {"jobs", {target("a"), target("a")}}}),
         schema("edit.jobs")},
        {edit(Json{{"action", "assignCategory"}, {"id", kQueue}, {"jobs", hundred}}), accepted()},
        {edit(Json{{"action", "assignCategory"}, {"id", kQueue}, {"jobs", hundredOne}}), schema("edit.jobs")},
        {edit(Json{{"action", "assignQueue"}, {"id", kQueue}, {"jobs", Json::array()}}), schema("edit.jobs")},
        {edit(Json{{"action", "assignQueue"}, {"id", kQueue}, {"jobs", {"a"}}}), schema("job")},
        {edit(Json{{"action", "setDestination"}, {"job", target("file:/home/me/a.mp4")}, {"destination", nullptr}}),
         accepted()},
        {edit(Json{{"action", "setDestination"}, {"job", target("a")},
                   {"destination", Json{{"collision", "keepBoth"}, {"folder", "/srv"}}}}),
         accepted()},
        {edit(Json{{"action", "setDestination"}, {"job", target("a")}, {"destination", Json{{"folder", "/srv"}}}}),
         schema("destination.collision")},
        {edit(Json{{"action", "setDestination"}, {"job", Json{{"jobId", "a"}, {"revision", "r1"}}},
                   {"destination", nullptr}}),
         schema("revision")},
        {edit(Json{{"action", "setDestination"}, {"job", Json{{"jobId", "a/b"}, {"revision", kRevision}}},
                   {"destination", nullptr}}),
         schema("jobId")},
        {edit(Json{{"action", "setDestination"},
                   {"job", Json{{"jobId", "a"}, {"revision", kRevision}, {"extra", 1}}},
                   {"destination", nullptr}}),
         schema("job.extra")},
    });
    // The revision the client last saw is a UUID too.
    Json stale = edit(Json{{"action", "createQueue"}, {"name", "Night"}});
    // The edit itself is one that passes above, so only the envelope's revision can cause the
    // refusal.
    stale["expectedRevision"] = "R1";
    EXPECT_EQ(decoded(stale), schema("expectedRevision"));
}

}  // namespace
}  // namespace tavro
