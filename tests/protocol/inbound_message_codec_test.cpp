/*
 * Exercises the decoding of one inbound message from text to a typed InboundMessage, together with
 * the errors that each stage raises. Text passes the size limit, the JSON parser and the injected
 * schema before its kind and fields are read, and the tests pin which error type comes out of
 * which stage. Most cases go through a helper whose schema accepts everything, so a refusal there
 * comes from the codec; the last decoding test swaps in a recording schema to observe the order.
 * Expected values are compared as whole messages or whole errors, so a changed field or error
 * argument fails the case.
 */
#include "core/protocol/message_codec.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/protocol/ipc_protocol.h"
#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/protocol/message_error.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Json = nlohmann::json;
using M = InboundMessage;

// Lets everything through, so the codec's own refusals show.
class AcceptingSchema : public InboundSchema {
public:
    void validate(const Json&) const override {}
};

// Stands for the command schema: records what it saw and refuses on demand.
class RecordingSchema : public InboundSchema {
public:
    // The message is recorded before the refusal is thrown, so a refused message still counts in
    // seen. The "refuse" key may hold any value; its presence is enough.
    void validate(const Json& message) const override {
        seen.push_back(message);
        if (message.contains("refuse")) throw IPCSchemaError::invalidField("download.refuse");
    }
    // Mutable because validate is const in the interface, yet the test needs the calls counted.
    mutable std::vector<Json> seen;
};

const AcceptingSchema kAccept;

// Shortcut for cases where the schema plays no part. Errors from the codec pass straight through
// to the caller.
InboundMessage decode(const std::string& text) { return MessageCodec::decodeInbound(text, kAccept); }

// The inner keys of a job without the surrounding braces, so a test can put "type" and other keys
// in front and close the object itself. It has to stay in step with expectedJob().
const char* kJobKeys = R"("version":1,"jobId":"J1","kind":"hls","pageUrl":"https://site.example/watch",
    "pageTitle":"Clip","source":{"url":"https://cdn.example/a.m3u8","referrer":"","userAgent":"","cookie":"",
    "extraHeaders":{}},"speedPreset":"high")";

// The decoded form of kJobKeys. Only the url of the source is set, so the comparison also relies
// on the empty referrer, userAgent, cookie and extraHeaders decoding to the same values a default
// CaptureJob holds.
CaptureJob expectedJob() {
    CaptureJob job;
    job.version = 1;
    job.jobId = "J1";
    job.kind = MediaKind::hls;
    job.pageUrl = "https://site.example/watch";
    job.pageTitle = "Clip";
    job.source.url = "https://cdn.example/a.m3u8";
    job.speedPreset = SpeedPreset::high;
    return job;
}

// Several rows differ only in an optional value. In reviewJobs, ["a","b"] gives a list, while
// ["a",1] gives no list at all instead of a shortened one. In cancelWaiting an omitted
// expectedScheduleId becomes nullopt. Rows carrying protocolVersion and requestId show that those
// keys leave the decoded message unchanged.
TEST(MessageCodecTest, DecodesEveryInboundKind) {
    const std::string job = kJobKeys;
    const DownloadWorkspaceEdit rename{DownloadWorkspaceEdit::RenameQueue{"Q", "Night"}};
    const struct {
        std::string json;
        M expected;
        bool mutates;
    } cases[] = {
        {R"({"type":"editWorkspace","edit":{"action":"renameQueue","id":"Q","name":"Night"},"expectedRevision":"R1"})",
         {M::EditWorkspace{rename, "R1"}}, true},
        {R"({"type":"reviewJobs","scope":"failed","action":"retry","jobIds":["a","b"]})",
         {M::ReviewJobs{"failed", "retry", std::vector<std::string>{"a", "b"}}}, true},
        {R"({"type":"reviewJobs","scope":"all","action":"remove","jobIds":["a",1]})",
         {M::ReviewJobs{"all", "remove", std::nullopt}}, true},
        {R"({"type":"fileSize","url":"https://cdn.example/f.zip"})", {M::FileSize{"https://cdn.example/f.zip"}}, false},
        {R"({"type":"recheckFolder","folder":"/srv/media"})", {M::RecheckFolder{"/srv/media"}}, true},
        {R"({"type":"applyJobReview","reviewId":"V","jobIds":["a"]})", {M::ApplyJobReview{"V", {"a"}}}, true},
        {R"({"type":"moveWaiting","jobId":"a","beforeJobId":"b","expectedOrder":["b","a"]})",
         {M::MoveWaiting{"a", "b", {"b", "a"}}}, true},
        {R"({"type":"collectionPreview","url":"https://site.example/list"})",
         {M::CollectionPreview{"https://site.example/list"}}, false},
        {R"({"type":"probe",)" + job + "}", {M::Probe{expectedJob()}}, false},
        {R"({"type":"download","protocolVersion":2,"requestId":"r-1",)" + job + "}", {M::Download{expectedJob()}},
         true},
        {R"({"type":"downloadLater",)" + job + "}", {M::DownloadLater{expectedJob()}}, true},
        {R"({"type":"start","jobId":"a"})", {M::Start{"a"}}, true},
        {R"({"type":"scheduleWaiting","jobId":"a","scheduledStartAt":1767225600,"expectedScheduleId":"S"})",
         {M::ScheduleWaiting{"a", 1767225600, "S"}}, true},
        {R"({"type":"scheduleWaiting","jobId":"a","scheduledStartAt":null,"expectedScheduleId":null})",
         {M::ScheduleWaiting{"a", std::nullopt, std::nullopt}}, true},
        {R"({"type":"startScheduled","jobId":"a","expectedScheduleId":"S"})", {M::StartScheduled{"a", "S"}}, true},
        {R"({"type":"cancelWaiting","jobId":"a"})", {M::CancelWaiting{"a", std::nullopt}}, true},
        {R"({"type":"cancelWaiting","jobId":"a","expectedScheduleId":"S"})", {M::CancelWaiting{"a", "S"}}, true},
        {R"({"type":"moveQueued","jobId":"a","beforeJobId":null,"expectedOrder":[]})",
         {M::MoveQueued{"a", std::nullopt, {}}}, true},
        {R"({"type":"cancel","jobId":"a"})", {M::Cancel{"a"}}, true},
        {R"({"type":"pause","jobId":"a"})", {M::Pause{"a"}}, true},
        {R"({"type":"resume","jobId":"a"})", {M::Resume{"a"}}, true},
        {R"({"type":"listJobs"})", {M::ListJobs{std::nullopt}}, false},
        {R"({"type":"listJobs","extensionId":"ext"})", {M::ListJobs{"ext"}}, false},
        {R"({"type":"lookup","urls":["https://a.example/","https://b.example/"]})",
         {M::Lookup{{"https://a.example/", "https://b.example/"}}}, false},
        {R"({"type":"setSpeed","jobId":"a","speedPreset":"default"})", {M::SetSpeed{"a", SpeedPreset::useDefault}},
         true},
        {R"({"type":"redownload","jobId":"a"})", {M::Redownload{"a"}}, true},
        {R"({"type":"removeJob","jobId":"a"})", {M::RemoveJob{"a"}}, true},
        {R"({"type":"openOutput","jobId":"a","mode":"reveal"})", {M::OpenOutput{"a", OpenOutputMode::reveal}}, false},
        {R"({"type":"listWorkspace"})", {M::ListWorkspace{}}, false},
        {R"({"type":"revealFolder"})", {M::RevealFolder{}}, false},
        {R"({"type":"clearFinished"})", {M::ClearFinished{}}, true},
        {R"({"type":"clearFailed","protocolVersion":2,"requestId":"r-9"})", {M::ClearFailed{}}, true},
    };
    // One flag per kind, indexed by the enum value. This needs the kinds to be numbered from 0 up
    // to kindCount - 1 without gaps.
    std::vector<bool> seen(M::kindCount, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto message = decode(c.json);
        EXPECT_EQ(message, c.expected);
        EXPECT_EQ(message.mutatesJobs(), c.mutates);
        // The kind's raw text has to equal the "type" string on the wire, read here from an
        // independent parse of the same JSON.
        EXPECT_EQ(rawValue(message.kind()), Json::parse(c.json)["type"].get<std::string>());
        seen[static_cast<std::size_t>(message.kind())] = true;
    }
    // Fails for a kind that has no row above, so a newly added kind needs a case in the table
    // before this test passes again.
    for (std::size_t i = 0; i < M::kindCount; ++i) EXPECT_TRUE(seen[i]) << rawValue(static_cast<M::Kind>(i));
}

// Runs f and returns a copy of the E it throws, so the caller can compare the error by value. An
// exception of another type is not caught and fails the test. The final throw stands outside the
// try block, so it cannot be mistaken for the expected error even if E is a base class of
// runtime_error.
template <class E, class F>
E thrown(F&& f) {
    try {
        f();
    } catch (const E& error) {
        return error;
    }
    throw std::runtime_error("expected error was not thrown");
}

TEST(MessageCodecTest, SizeAndShape) {
    // Exactly 1 MiB reaches the parser (padding with spaces keeps it JSON).
    std::string atLimit = R"({"type":"listJobs"})";
    // The message itself is 19 bytes, so 1,048,576 - 19 = 1,048,557 spaces bring it to the limit
    // exactly. JSON allows trailing whitespace, so the result still parses.
    atLimit.append(TavroIPCProtocol::maxMessageBytes - atLimit.size(), ' ');
    EXPECT_EQ(decode(atLimit), M{M::ListJobs{}});
    // One more space crosses the limit, and the error carries the actual size of the text,
    // 1,048,577, not the limit.
    EXPECT_EQ(thrown<IPCProtocolError>([&] { decode(atLimit + " "); }), IPCProtocolError::messageTooLarge(1'048'577));

    // Two groups share one error: valid JSON whose top level is not an object, such as an array, a
    // string, a number or null, and text that is not valid JSON, including empty input, trailing
    // words and bytes that are not UTF-8.
    for (const char* bad : {"[]", "[{\"type\":\"listJobs\"}]", "\"listJobs\"", "42", "null", "", "{", "{\"type\":",
                            "not json", "{\"type\":\"listJobs\"} trailing", "\xFF\xFE"}) {
        EXPECT_EQ(thrown<IPCProtocolError>([&] { decode(bad); }), IPCProtocolError::malformedJSON()) << bad;
    }
    // Deep nesting inside an ignored key is refused before anything walks it.
    const std::string deep = R"({"type":"listJobs","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    EXPECT_EQ(thrown<IPCProtocolError>([&] { decode(deep); }), IPCProtocolError::malformedJSON());
}

TEST(MessageCodecTest, RefusesUnknownKindsAndWrongTypes) {
    // An absent type and a type that is not a string are reported alike, as a missing field.
    EXPECT_EQ(thrown<MessageError>([] { decode(R"({"jobId":"a"})"); }), MessageError::missingField("type"));
    EXPECT_EQ(thrown<MessageError>([] { decode(R"({"type":7})"); }), MessageError::missingField("type"));
    // An unknown type is echoed back in the error. Matching is case-sensitive, so "Cancel" is
    // unknown although "cancel" exists.
    EXPECT_EQ(thrown<MessageError>([] { decode(R"({"type":"hello"})"); }), MessageError::unknownType("hello"));
    EXPECT_EQ(thrown<MessageError>([] { decode(R"({"type":"Cancel","jobId":"a"})"); }),
              MessageError::unknownType("Cancel"));

    // Values drawn from a fixed set fail as schema errors, whether the value is unknown, of the
    // wrong type or absent. The field name is part of the contract: speedPreset stands bare, while
    // the mode is reported with its openOutput prefix.
    const struct {
        const char* json;
        std::string field;
    } schemaCases[] = {
        {R"({"type":"setSpeed","jobId":"a","speedPreset":"turbo"})", "speedPreset"},
        {R"({"type":"setSpeed","jobId":"a","speedPreset":3})", "speedPreset"},
        {R"({"type":"setSpeed","jobId":"a"})", "speedPreset"},
        {R"({"type":"openOutput","jobId":"a","mode":"open"})", "openOutput.mode"},
        {R"({"type":"openOutput","jobId":"a"})", "openOutput.mode"},
        {R"({"type":"openOutput","jobId":"a","mode":null})", "openOutput.mode"},
    };
    for (const auto& c : schemaCases) {
        EXPECT_EQ(thrown<IPCSchemaError>([&] { decode(c.json); }).field(), c.field) << c.json;
    }

    // Required keys a permissive schema let through are refused, not guessed.
    const struct {
        const char* json;
        std::string key;
    } missingCases[] = {
        {R"({"type":"cancel"})", "jobId"},
        {R"({"type":"cancel","jobId":5})", "jobId"},
        {R"({"type":"lookup","urls":"https://a.example/"})", "urls"},
        {R"({"type":"lookup","urls":["a",null]})", "urls"},
        {R"({"type":"applyJobReview","reviewId":"V"})", "jobIds"},
        {R"({"type":"editWorkspace","expectedRevision":"R"})", "edit"},
        {R"({"type":"startScheduled","jobId":"a","expectedScheduleId":null})", "expectedScheduleId"},
    };
    // A required value of the wrong type counts as missing. One null inside urls refuses the whole
    // list instead of being dropped, and the null expectedScheduleId that scheduleWaiting accepts
    // is refused by startScheduled.
    for (const auto& c : missingCases) {
        EXPECT_EQ(thrown<MessageError>([&] { decode(c.json); }), MessageError::missingField(c.key)) << c.json;
    }

    // The nested decoders' errors pass through unchanged.
    EXPECT_THROW(decode(R"({"type":"download","jobId":"J"})"), JsonDecodeError);
    // The edit key is present here, so the failure arises inside the edit, from its unknown
    // action, and surfaces as JsonDecodeError instead of the MessageError used for a missing edit.
    EXPECT_THROW(decode(R"({"type":"editWorkspace","edit":{"action":"explode"},"expectedRevision":"R"})"),
                 JsonDecodeError);
}

TEST(MessageCodecTest, OptionalValuesOfOtherTypesReadAsAbsent) {
    EXPECT_EQ(decode(R"({"type":"moveQueued","jobId":"a","beforeJobId":9,"expectedOrder":["a"]})"),
              (M{M::MoveQueued{"a", std::nullopt, {"a"}}}));
    EXPECT_EQ(decode(R"({"type":"listJobs","extensionId":["x"]})"), (M{M::ListJobs{std::nullopt}}));
    // Numbers are taken when they fit a signed 64-bit integer, with fractions cut off: 12.9 gives
    // 12. 1e300 and 18446744073709551615, which is 2^64 - 1, are out of range and read as absent
    // instead of wrapping or clamping, while 9223372036854775807 is the largest value kept. Quoted
    // numbers and booleans are not converted.
    const struct {
        const char* value;
        std::optional<std::int64_t> expected;
    } starts[] = {
        {"1767225600", 1767225600}, {"-5", -5},       {"12.9", 12},   {"\"1767225600\"", std::nullopt},
        {"true", std::nullopt},    {"1e300", std::nullopt}, {"18446744073709551615", std::nullopt},
        {"9223372036854775807", INT64_MAX},
    };
    for (const auto& s : starts) {
        // The numeric expectedScheduleId is deliberate: being no string, it reads as nullopt in
        // each row, next to the start time under test.
        const std::string json = std::string(R"({"type":"scheduleWaiting","jobId":"a","expectedScheduleId":1,)") +
                                 R"("scheduledStartAt":)" + s.value + "}";
        EXPECT_EQ(decode(json), (M{M::ScheduleWaiting{"a", s.expected, std::nullopt}})) << json;
    }
}

TEST(MessageCodecTest, RunsTheInjectedSchemaFirst) {
    RecordingSchema schema;
    const std::string json = std::string(R"({"type":"download","refuse":true,)") + kJobKeys + "}";
    // The codec could decode this message if the schema let it through, so the error can only come
    // from the schema.
    EXPECT_EQ(thrown<IPCSchemaError>([&] { MessageCodec::decodeInbound(json, schema); }).field(), "download.refuse");
    // ASSERT stops the test here when nothing was recorded; the next line would otherwise index an
    // empty vector.
    ASSERT_EQ(schema.seen.size(), 1u);
    EXPECT_EQ(schema.seen[0], Json::parse(json));

    // Oversized and malformed input never reaches the schema.
    EXPECT_THROW(MessageCodec::decodeInbound("[1]", schema), IPCProtocolError);
    // Still one entry, the one from the first message: the array was refused before the schema was
    // called.
    EXPECT_EQ(schema.seen.size(), 1u);
}

// Pins the code and sentence of each error listed. Codes are coarser than the errors, for example
// an invalid client field, an unterminated message and bad JSON all give "malformed". The rejected
// size 5,000,000 does not appear in its sentence, whereas the version number 3 does.
TEST(MessageCodecTest, ProtocolErrorSentences) {
    const struct {
        IPCProtocolError error;
        const char* code;
        const char* sentence;
    } cases[] = {
        {IPCProtocolError::messageTooLarge(5'000'000), "messageTooLarge", "IPC message exceeds the 1 MiB limit."},
        {IPCProtocolError::unsupportedProtocolVersion(3), "protocolVersion",
         "IPC protocol version 3 is newer than this app supports."},
        {IPCProtocolError::invalidClientField("clientName"), "malformed", "IPC clientName is invalid."},
        {IPCProtocolError::unterminatedMessage(4), "malformed", "IPC message was not newline terminated."},
        {IPCProtocolError::malformedJSON(), "malformed", "IPC message is not valid JSON."},
        {IPCProtocolError::missingRequestId(), "requestId", "IPC protocol v2 requires requestId."},
        {IPCProtocolError::invalidRequestId(), "requestId", "IPC requestId is invalid."},
        {IPCProtocolError::invalidProtocolVersion(), "protocolVersion", "IPC protocol version is invalid."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.userMessage(), c.sentence);
    }
    EXPECT_EQ(IPCSchemaError::invalidField("urls[3]").code(), "invalidSchema");
    // The sentence leaves out the offending field, urls[3]; code that needs it has to call
    // field().
    EXPECT_EQ(IPCSchemaError::invalidField("urls[3]").userMessage(),
              "IPC message does not match the allowed command schema.");
}

}  // namespace
}  // namespace tavro
