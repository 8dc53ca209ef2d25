// The command schema on the real decoding path: every message below goes
// through MessageCodec::decodeInboundEnvelope, so the tables show what a
// client gets back (reply code and sentence) and which rule refused it.

#include "core/protocol/ipc_inbound_schema.h"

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

// Parses the raw literals in the tables. A malformed literal throws here and fails the test before
// anything reaches the decoder.
Json J(std::string_view text) { return Json::parse(text); }

// A version-2 message with a request identifier.
Json v2(Json message) {
    // The two fields are set together because version 2 without an identifier is refused with
    // missingRequestId. A row lacking it would stop there and never reach the field rule it is
    // meant to show.
    message["protocolVersion"] = 2;
    message["requestId"] = "r-1";
    return message;
}

// A version-2 message that asks for the desktop workspace.
Json desk(Json message) {
    // The version has to be raised as well, since the workspace flag is refused under version 1,
    // even when it is false.
    message = v2(std::move(message));
    message["desktopWorkspace"] = true;
    return message;
}

// Serialises the row and decodes the text again, so number forms matter: a value parsed as 2.0 is
// written with its decimal point and reaches the decoder as a floating-point number, not as the
// integer 2.
Outcome decoded(const Json& message) {
    return outcomeOf([&] { MessageCodec::decodeInboundEnvelope(message.dump()); });
}

struct Case {
    Json message;
    Outcome expected;
};

// The trace prints the message of a failing row, which the comparison alone would not identify.
// EXPECT_EQ does not stop the loop, so one run reports every row that differs.
void expectAll(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.dump());
        EXPECT_EQ(decoded(c.message), c.expected);
    }
}

// Upper-case hexadecimal on purpose to pair with the lower-case spelling in the startScheduled
// rows; both are accepted.
const char* kUUID = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

std::string letters(std::size_t n) { return std::string(n, 'a'); }

// Protocol version and request identifier are judged before the command itself. A message with
// several faults therefore gets the reply for its version first, as in the row that combines
// version 3 with a bad identifier and an unknown type.
TEST(IPCInboundSchemaTest, ProtocolMetadataComesFirst) {
    // The version must be a JSON integer: 2.0 and 1e0 are refused although their values are whole.
    // A version above the signed 64-bit range is still reported as newer, with the number held at
    // INT64_MAX rather than wrapping to a negative one. Identifiers may have up to 128 characters,
    // and an explicit null counts as a bad identifier, not as an absent one.
    expectAll({
        {J(R"({"type":"listJobs"})"), accepted()},
        {J(R"({"type":"listJobs","protocolVersion":1})"), accepted()},
        {J(R"({"type":"listJobs","protocolVersion":2})"), missingRequestId()},
        {J(R"({"type":"listJobs","protocolVersion":2.0,"requestId":"r"})"), invalidVersion()},
        {J(R"({"type":"listJobs","protocolVersion":1e0})"), invalidVersion()},
        {J(R"({"type":"listJobs","protocolVersion":true})"), invalidVersion()},
        {J(R"({"type":"listJobs","protocolVersion":"2"})"), invalidVersion()},
        {J(R"({"type":"listJobs","protocolVersion":0})"), invalidVersion()},
        {J(R"({"type":"listJobs","protocolVersion":-1})"), invalidVersion()},
        {J(R"({"type":"listJobs","protocolVersion":null})"), invalidVersion()},
        // The version is checked before the broken identifier and the type.
        {J(R"({"type":"Download","protocolVersion":3,"requestId":"a b"})"), newerVersion(3)},
        {J(R"({"protocolVersion":18446744073709551615})"), newerVersion(INT64_MAX)},
        {J(R"({"type":"listJobs","requestId":null})"), invalidRequestId()},
        {J(R"({"type":"listJobs","requestId":""})"), invalidRequestId()},
        {J(R"({"type":"listJobs","requestId":"a b"})"), invalidRequestId()},
        {J(R"({"type":"listJobs","requestId":"a/b"})"), invalidRequestId()},
        {J(R"({"type":"listJobs","requestId":7})"), invalidRequestId()},
        {Json{{"type", "listJobs"}, {"requestId", letters(129)}}, invalidRequestId()},
        {Json{{"type", "listJobs"}, {"requestId", letters(128)}}, accepted()},
        {J(R"({"type":"listJobs","requestId":"A.b_c:d-9"})"), accepted()},
        // Under version 1 the identifier is optional but checked when given.
        {J(R"({"type":"listJobs","protocolVersion":1,"requestId":"x"})"), accepted()},
    });
}

// A missing or unknown command name is answered as unsupported, while a type value of the wrong
// shape is a schema error. The length limit separates the two: 32 letters make an unknown name, 33
// break the schema.
TEST(IPCInboundSchemaTest, TypeAndKeyAllowList) {
    // An unknown key is reported with the command in front, as in listJobs.protocol, but a known
    // key with a bad value is named alone, as in scheduledRows. Ascending order goes by byte
    // value, so Zeta (0x5A) comes before alpha (0x61), and a key starting with an accented letter
    // (0xC3) comes after z (0x7A).
    expectAll({
        {J(R"({"jobId":"a"})"), unsupported(R"(missingField("type"))")},
        {J(R"({"type":"Download"})"), unsupported(R"(unknownType("Download"))")},
        {J(R"({"type":"say \"hi\""})"), unsupported(R"(unknownType("say \"hi\""))")},
        {J(R"({"type":7})"), schema("type")},
        {J(R"({"type":null})"), schema("type")},
        {J(R"({"type":""})"), schema("type")},
        {J(R"({"type":"list\u0001Jobs"})"), schema("type")},
        {Json{{"type", letters(33)}}, schema("type")},
        {Json{{"type", letters(32)}}, unsupported("unknownType(\"" + letters(32) + "\")")},
        // A key that is not the command's, reported with the command as context.
        {J(R"({"type":"listJobs","protocol":2})"), schema("listJobs.protocol")},
        // The first unknown key in ascending order, whatever the order sent.
        {J(R"({"type":"cancel","jobId":"a","zeta":1,"alpha":2})"), schema("cancel.alpha")},
        {J(R"({"type":"cancel","jobId":"a","Zeta":1,"alpha":2})"), schema("cancel.Zeta")},
        {J(R"({"type":"cancel","jobId":"a","\u00e9":1,"z":2})"), schema("cancel.z")},
        {J(R"({"type":"hello","clientName":"x","version":1})"), schema("hello.version")},
        // The authentication keys are not business keys.
        {J(R"({"type":"listJobs","clientNonce":"x"})"), schema("listJobs.clientNonce")},
        {J(R"({"type":"listJobs","scheduledRows":"yes"})"), schema("scheduledRows")},
        {J(R"({"type":"listJobs","scheduledRows":null})"), schema("scheduledRows")},
        {J(R"({"type":"listJobs","scheduledRows":true})"), accepted()},
        {J(R"({"type":"listJobs","extensionId":"ext.1:beta"})"), accepted()},
        {J(R"({"type":"listJobs","extensionId":"bad id"})"), schema("extensionId")},
        {Json{{"type", "listJobs"}, {"extensionId", letters(129)}}, schema("extensionId")},
    });
}

// The flag is allowed only from version 2 on, and there it must be a boolean. Some requests need
// it to be true: listWorkspace, fileSize, recheckFolder, and reviewJobs once it carries jobIds. In
// the other direction, a true flag cannot be combined with extensionId, while a false one can.
TEST(IPCInboundSchemaTest, DesktopWorkspaceGating) {
    // The setup.dmg link and the empty jobIds list are accepted in later tests once the flag is
    // true. Their refusal here therefore comes from the gate and not from the values, and the
    // reply names desktopWorkspace instead of url or jobIds.
    expectAll({
        {J(R"({"type":"listWorkspace"})"), schema("desktopWorkspace")},
        {v2(J(R"({"type":"listWorkspace","desktopWorkspace":false})")), schema("desktopWorkspace")},
        {desk(J(R"({"type":"listWorkspace"})")), accepted()},
        {J(R"({"type":"listJobs","desktopWorkspace":true})"), schema("desktopWorkspace")},
        {J(R"({"type":"listJobs","desktopWorkspace":false})"), schema("desktopWorkspace")},
        {v2(J(R"({"type":"listJobs","desktopWorkspace":"true"})")), schema("desktopWorkspace")},
        {v2(J(R"({"type":"listJobs","desktopWorkspace":false})")), accepted()},
        {desk(J(R"({"type":"listJobs","extensionId":"e"})")), schema("desktopWorkspace")},
        {v2(J(R"({"type":"listJobs","desktopWorkspace":false,"extensionId":"e"})")), accepted()},
        {v2(J(R"({"type":"fileSize","url":"https://cdn.example/setup.dmg"})")), schema("desktopWorkspace")},
        {v2(J(R"({"type":"recheckFolder","folder":"/srv"})")), schema("desktopWorkspace")},
        {v2(J(R"({"type":"reviewJobs","scope":"library","action":"copyLinks","jobIds":[]})")),
         schema("desktopWorkspace")},
    });
}

// Builds the same rows for each command that takes a jobId, so that they cannot drift apart. Six
// commands, each with one row for the missing key and fourteen for given values, make 90 rows
// before the library cases are added.
TEST(IPCInboundSchemaTest, JobIdentifierCommands) {
    std::vector<Case> cases;
    for (const char* type : {"cancel", "pause", "resume", "start", "redownload", "removeJob"}) {
        const Json base{{"type", type}};
        // The base has no jobId yet, so this row covers the missing key. It gets the same reply as
        // a malformed value.
        cases.push_back({base, schema("jobId")});
        // Sixty-four characters are accepted and 65 refused. A dot is fine inside a name, but a
        // lone dot and a double dot are not, and neither slash nor backslash passes, so a plain
        // identifier cannot walk through folders. The colon is refused too, unlike in a request
        // identifier.
        for (const auto& [id, ok] : std::vector<std::pair<Json, bool>>{
                 {"a.b", true}, {"A_b-9", true}, {letters(64), true}, {".", false}, {"a..b", false},
                 {"a/b", false}, {"a\\b", false}, {"", false}, {letters(65), false}, {"a b", false},
                 {"a:b", false}, {"\u00e9", false}, {7, false}, {nullptr, false}}) {
            // Each value starts from a fresh copy, which leaves the base without a jobId for the
            // next round.
            Json message = base;
            message["jobId"] = id;
            cases.push_back({message, ok ? accepted() : schema("jobId")});
        }
    }
    // A library identifier holds a colon and slashes, which the plain rule refuses. The rows below
    // show what opens the wider rule: removeJob together with a true workspace flag. Version 2 on
    // its own is not enough.
    const std::string libraryId = "file:/home/me/Videos/clip.mp4";
    cases.push_back({Json{{"type", "removeJob"}, {"jobId", libraryId}}, schema("jobId")});
    cases.push_back({v2(Json{{"type", "removeJob"}, {"jobId", libraryId}}), schema("jobId")});
    cases.push_back({desk(Json{{"type", "removeJob"}, {"jobId", libraryId}}), accepted()});
    // The prefix needs something after it.
    cases.push_back({desk(Json{{"type", "removeJob"}, {"jobId", "file:"}}), schema("jobId")});
    // The path ends in a zero-width space, which would be invisible on screen; such a character is
    // refused even under the wider rule.
    cases.push_back({desk(Json{{"type", "removeJob"}, {"jobId", "file:/a\u200b"}}), schema("jobId")});
    // The prefix counts toward the limit of 64: "file:/" has 6 characters, so 59 letters make 65
    // and are refused, while 58 make 64 and are accepted in the next row.
    cases.push_back({desk(Json{{"type", "removeJob"}, {"jobId", "file:/" + letters(59)}}), schema("jobId")});
    cases.push_back({desk(Json{{"type", "removeJob"}, {"jobId", "file:/" + letters(58)}}), accepted()});
    // Other commands take plain job identifiers even in the desktop workspace.
    cases.push_back({desk(Json{{"type", "cancel"}, {"jobId", libraryId}}), schema("jobId")});
    expectAll(cases);
}

// The reply tells list faults apart. A missing, empty or non-array value gives urls, too many
// entries give urls.count, and a bad entry gives its zero-based position, so the ftp link in third
// place is reported as urls[2].
TEST(IPCInboundSchemaTest, LinksAndFolders) {
    Json sixtyFour = Json::array();
    // Numbering makes the links distinct, so the list differs from an ordinary valid one only in
    // its length.
    for (int i = 0; i < 64; ++i) sixtyFour.push_back("https://a.example/" + std::to_string(i));
    // Copied before the extra link is added, since both lengths are needed: 64 is the most that is
    // accepted and 65 the first refused.
    Json sixtyFive = sixtyFour;
    sixtyFive.push_back("https://a.example/last");
    // Links must be http or https with a host, and the scheme may be in upper case. User
    // information is refused even when it is empty, as in a bare @ before the host. A
    // collectionPreview or fileSize link may not carry a fragment, and for the preview a lone #
    // already counts as one. Folders must be absolute with a single leading slash, and "." or ".."
    // segments are refused rather than resolved.
    expectAll({
        {J(R"({"type":"lookup","urls":["https://a.example/x"]})"), accepted()},
        {Json{{"type", "lookup"}, {"urls", sixtyFour}}, accepted()},
        {Json{{"type", "lookup"}, {"urls", sixtyFive}}, schema("urls.count")},
        {J(R"({"type":"lookup","urls":[]})"), schema("urls")},
        {J(R"({"type":"lookup"})"), schema("urls")},
        {J(R"({"type":"lookup","urls":"https://a.example/"})"), schema("urls")},
        {J(R"({"type":"lookup","urls":["https://a.example/","http://b.example/","ftp://c.example/"]})"),
         schema("urls[2]")},
        {J(R"({"type":"lookup","urls":["HTTPS://A.EXAMPLE/x"]})"), accepted()},
        {J(R"({"type":"lookup","urls":["https:///x"]})"), schema("urls[0]")},
        {J(R"({"type":"lookup","urls":["https://user@a.example/"]})"), schema("urls[0]")},
        {J(R"({"type":"lookup","urls":["https://user:pw@a.example/"]})"), schema("urls[0]")},
        {J(R"({"type":"lookup","urls":["https://@a.example/"]})"), schema("urls[0]")},
        {J(R"({"type":"lookup","urls":["/relative/path"]})"), schema("urls[0]")},
        {J(R"({"type":"lookup","urls":["javascript:void"]})"), schema("urls[0]")},
        {J(R"({"type":"lookup","urls":["https://a.example/\u0000"]})"), schema("urls[0]")},
        {J(R"({"type":"lookup","urls":[""]})"), schema("urls[0]")},
        {J(R"({"type":"lookup","urls":[null]})"), schema("urls[0]")},
        {Json{{"type", "lookup"}, {"urls", {"https://a.example/" + letters(8192)}}}, schema("urls[0]")},

        {J(R"({"type":"collectionPreview","url":"https://site.example/list?x=1"})"), accepted()},
        {J(R"({"type":"collectionPreview","url":"https://site.example/list#top"})"), schema("url")},
        {J(R"({"type":"collectionPreview","url":"https://site.example/list#"})"), schema("url")},
        {J(R"({"type":"collectionPreview","url":""})"), schema("url")},

        // Only a link that a paste would turn into a plain file.
        {desk(J(R"({"type":"fileSize","url":"https://cdn.example/setup.dmg"})")), accepted()},
        {desk(J(R"({"type":"fileSize","url":"https://cdn.example/download"})")), accepted()},
        {desk(J(R"({"type":"fileSize","url":"https://cdn.example/clip.mp4"})")), schema("url")},
        {desk(J(R"({"type":"fileSize","url":"https://cdn.example/master.m3u8"})")), schema("url")},
        {desk(J(R"({"type":"fileSize","url":"https://www.youtube.com/watch?v=x"})")), schema("url")},
        {desk(J(R"({"type":"fileSize","url":"https://cdn.example/setup.dmg#x"})")), schema("url")},

        {desk(J(R"({"type":"recheckFolder","folder":"/srv/media"})")), accepted()},
        {desk(J(R"({"type":"recheckFolder","folder":"srv/media"})")), schema("folder")},
        {desk(J(R"({"type":"recheckFolder","folder":"//server/share"})")), schema("folder")},
        {desk(J(R"({"type":"recheckFolder","folder":"/srv/../etc"})")), schema("folder")},
        {desk(J(R"({"type":"recheckFolder","folder":"/srv/./media"})")), schema("folder")},
        {desk(J(R"({"type":"recheckFolder","folder":"/srv\tmedia"})")), schema("folder")},
        {desk(J(R"({"type":"recheckFolder","folder":""})")), schema("folder")},
        {desk(Json{{"type", "recheckFolder"}, {"folder", "/" + letters(1024)}}), schema("folder")},
    });
}

// These commands differ in how they name a fault: setSpeed reports a bare field such as jobId, but
// openOutput puts its own name in front, giving openOutput.jobId. Clients see these strings, so
// the difference has to be kept.
TEST(IPCInboundSchemaTest, SpeedOpenAndSchedules) {
    // A std::string is needed for the rows that cut or extend the identifier. Dropping the first
    // character leaves 35, and putting a brace in its place restores the length of 36 but not the
    // form, so length alone does not make an identifier valid.
    const std::string uuid = kUUID;
    // Null and absent are different answers here. For startScheduled the expected identifier must
    // be a real one. cancelWaiting accepts null, but the key must be there. scheduleWaiting needs
    // both of its nullable keys, and leaving one out is reported under the command's name. A start
    // time must be a whole number from 1 up to 253402300799; zero and one past the top are
    // refused.
    expectAll({
        {J(R"({"type":"setSpeed","jobId":"a","speedPreset":"default"})"), accepted()},
        {J(R"({"type":"setSpeed","jobId":"a","speedPreset":"useDefault"})"), schema("speedPreset")},
        {J(R"({"type":"setSpeed","jobId":"a","speedPreset":"High"})"), schema("speedPreset")},
        {J(R"({"type":"setSpeed","jobId":"a"})"), schema("speedPreset")},
        {J(R"({"type":"setSpeed","speedPreset":"low"})"), schema("jobId")},

        {J(R"({"type":"openOutput","jobId":"a","mode":"play"})"), accepted()},
        {J(R"({"type":"openOutput","jobId":"a","mode":"reveal"})"), accepted()},
        {J(R"({"type":"openOutput","jobId":"a","mode":"open"})"), schema("openOutput.mode")},
        {J(R"({"type":"openOutput","jobId":"a"})"), schema("openOutput.mode")},
        {J(R"({"type":"openOutput","jobId":"../a","mode":"play"})"), schema("openOutput.jobId")},

        {Json{{"type", "startScheduled"}, {"jobId", "a"}, {"expectedScheduleId", uuid}}, accepted()},
        {Json{{"type", "startScheduled"}, {"jobId", "a"}, {"expectedScheduleId", "3f2504e0-4f89-11d3-9a0c-0305e82c3301"}},
         accepted()},
        {Json{{"type", "startScheduled"}, {"jobId", "a"}, {"expectedScheduleId", nullptr}},
         schema("expectedScheduleId")},
        {Json{{"type", "startScheduled"}, {"jobId", "a"}}, schema("expectedScheduleId")},
        {Json{{"type", "startScheduled"}, {"jobId", "a"}, {"expectedScheduleId", uuid.substr(1)}},
         schema("expectedScheduleId")},
        {Json{{"type", "startScheduled"}, {"jobId", "a"}, {"expectedScheduleId", "{" + uuid.substr(1)}},
         schema("expectedScheduleId")},

        {Json{{"type", "cancelWaiting"}, {"jobId", "a"}, {"expectedScheduleId", nullptr}}, accepted()},
        {Json{{"type", "cancelWaiting"}, {"jobId", "a"}, {"expectedScheduleId", uuid}}, accepted()},
        {Json{{"type", "cancelWaiting"}, {"jobId", "a"}}, schema("expectedScheduleId")},
        {Json{{"type", "cancelWaiting"}, {"jobId", "a"}, {"expectedScheduleId", "S"}}, schema("expectedScheduleId")},

        {J(R"({"type":"scheduleWaiting","jobId":"a","scheduledStartAt":null,"expectedScheduleId":null})"),
         accepted()},
        {Json{{"type", "scheduleWaiting"}, {"jobId", "a"}, {"scheduledStartAt", 253402300799},
              {"expectedScheduleId", uuid}},
         accepted()},
        {J(R"({"type":"scheduleWaiting","jobId":"a","scheduledStartAt":1})"), schema("scheduleWaiting")},
        {J(R"({"type":"scheduleWaiting","jobId":"a","expectedScheduleId":null})"), schema("scheduleWaiting")},
        {J(R"({"type":"scheduleWaiting","jobId":"a","scheduledStartAt":253402300800,"expectedScheduleId":null})"),
         schema("scheduledStartAt")},
        {J(R"({"type":"scheduleWaiting","jobId":"a","scheduledStartAt":0,"expectedScheduleId":null})"),
         schema("scheduledStartAt")},
        {J(R"({"type":"scheduleWaiting","jobId":"a","scheduledStartAt":1.5,"expectedScheduleId":null})"),
         schema("scheduledStartAt")},
        {J(R"({"type":"scheduleWaiting","jobId":"a","scheduledStartAt":"1","expectedScheduleId":null})"),
         schema("scheduledStartAt")},
        {J(R"({"type":"scheduleWaiting","jobId":"a","scheduledStartAt":null,"expectedScheduleId":"S"})"),
         schema("expectedScheduleId")},
        {J(R"({"type":"scheduleWaiting","scheduledStartAt":null,"expectedScheduleId":null})"), schema("jobId")},
    });
}

// Both move commands follow the same rules, so the table runs once for each. The shared order list
// is shortened during a pass and has to be restored before the next one begins.
TEST(IPCInboundSchemaTest, Moves) {
    Json order33 = Json::array();
    // Produces j0 to j32, which is one entry over the accepted length of 32.
    for (int i = 0; i < 33; ++i) order33.push_back("j" + std::to_string(i));
    std::vector<Case> cases;
    for (const char* type : {"moveQueued", "moveWaiting"}) {
        // Adds the command name to a fragment, so one literal serves both commands. The type is
        // captured by value and belongs to the current pass.
        const auto m = [type](const char* rest) {
            Json message = J(rest);
            message["type"] = type;
            return message;
        };
        // The expected order must be non-empty, free of duplicates and made of valid identifiers,
        // and it must contain the moved job. A beforeJobId has to be another job in that list:
        // with the order ["a"], neither "b" nor "a" itself will do. A null beforeJobId is accepted
        // just like an absent one.
        cases.insert(cases.end(), {
            {m(R"({"jobId":"a","expectedOrder":["b","a"]})"), accepted()},
            {m(R"({"jobId":"a","beforeJobId":"b","expectedOrder":["b","a"]})"), accepted()},
            {m(R"({"jobId":"a","beforeJobId":null,"expectedOrder":["a"]})"), accepted()},
            // Shape errors name the request, for both commands.
            {m(R"({"jobId":"a","expectedOrder":"a"})"), schema("moveQueued")},
            {m(R"({"jobId":"a"})"), schema("moveQueued")},
            {m(R"({"jobId":"a","expectedOrder":["a",1]})"), schema("moveQueued")},
            {m(R"({"jobId":"a","beforeJobId":5,"expectedOrder":["a"]})"), schema("moveQueued")},
            {m(R"({"expectedOrder":["a"]})"), schema("jobId")},
            {m(R"({"jobId":"a","beforeJobId":"b/c","expectedOrder":["a"]})"), schema("beforeJobId")},
            {m(R"({"jobId":"a","expectedOrder":[]})"), schema("expectedOrder")},
            {m(R"({"jobId":"a","expectedOrder":["b"]})"), schema("expectedOrder")},
            {m(R"({"jobId":"a","expectedOrder":["a","a"]})"), schema("expectedOrder")},
            {m(R"({"jobId":"a","beforeJobId":"a","expectedOrder":["a"]})"), schema("expectedOrder")},
            {m(R"({"jobId":"a","beforeJobId":"b","expectedOrder":["a"]})"), schema("expectedOrder")},
            {m(R"({"jobId":"a","expectedOrder":["a","b..c"]})"), schema("expectedOrder")},
        });
        Json long33 = m(R"({"jobId":"j0"})");
        // Assignment copies the array, so shortening order33 below does not touch this message.
        long33["expectedOrder"] = order33;
        cases.push_back({long33, schema("expectedOrder")});
        // Removes j32 to leave exactly 32 entries, the longest order accepted. The moved job j0 is
        // at the front and stays in the list.
        order33.erase(order33.end() - 1);
        Json long32 = m(R"({"jobId":"j0"})");
        long32["expectedOrder"] = order33;
        cases.push_back({long32, accepted()});
        // Puts j32 back. Without this the second command would start from 32 entries, and its row
        // for an overlong list would be accepted.
        order33.push_back("j32");
    }
    expectAll(cases);
}

// The two review commands treat lists differently. applyJobReview needs 1 to 100 distinct
// identifiers, whereas the optional jobIds of reviewJobs may be empty but belongs to the library
// scope and the desktop workspace.
TEST(IPCInboundSchemaTest, Reviews) {
    Json hundred = Json::array();
    for (int i = 0; i < 100; ++i) hundred.push_back("j" + std::to_string(i));
    // The extra entry is a valid, new identifier, so 101 entries can fail only on their number.
    Json hundredOne = hundred;
    hundredOne.push_back("j100");
    Json five13 = Json::array();
    // Runs from j0 to j512, again without duplicates, so that the count is the one thing wrong
    // with the list.
    for (int i = 0; i < 513; ++i) five13.push_back("j" + std::to_string(i));
    // Scope and action are valid only in combination: copyLinks works for saved and library but
    // not for controls, and the reply then blames the action. Identifiers with the file: prefix
    // need the workspace flag here as well; without it they fail as ordinary job identifiers.
    expectAll({
        {J(R"({"type":"applyJobReview","reviewId":"v1","jobIds":["a","b"]})"), accepted()},
        {Json{{"type", "applyJobReview"}, {"reviewId", "v1"}, {"jobIds", hundred}}, accepted()},
        {Json{{"type", "applyJobReview"}, {"reviewId", "v1"}, {"jobIds", hundredOne}}, schema("jobIds")},
        {J(R"({"type":"applyJobReview","reviewId":"v1","jobIds":[]})"), schema("jobIds")},
        {J(R"({"type":"applyJobReview","reviewId":"v1","jobIds":["a","a"]})"), schema("jobIds")},
        {J(R"({"type":"applyJobReview","reviewId":"v1","jobIds":["a/b"]})"), schema("jobIds")},
        {J(R"({"type":"applyJobReview","reviewId":"v1","jobIds":["file:/a"]})"), schema("jobIds")},
        {desk(J(R"({"type":"applyJobReview","reviewId":"v1","jobIds":["file:/a"]})")), accepted()},
        {J(R"({"type":"applyJobReview","reviewId":"v/1","jobIds":["a"]})"), schema("reviewId")},
        {J(R"({"type":"applyJobReview","jobIds":["a"]})"), schema("reviewId")},

        {J(R"({"type":"reviewJobs","scope":"saved","action":"copyLinks"})"), accepted()},
        {J(R"({"type":"reviewJobs","scope":"controls","action":"pause"})"), accepted()},
        {J(R"({"type":"reviewJobs","scope":"library","action":"removeHistory"})"), accepted()},
        {J(R"({"type":"reviewJobs","scope":"controls","action":"copyLinks"})"), schema("action")},
        {J(R"({"type":"reviewJobs","scope":"all","action":"copyLinks"})"), schema("scope")},
        {J(R"({"type":"reviewJobs","scope":"saved"})"), schema("action")},
        {desk(J(R"({"type":"reviewJobs","scope":"saved","action":"start","jobIds":["a"]})")), schema("jobIds")},
        {desk(J(R"({"type":"reviewJobs","scope":"library","action":"copyLinks","jobIds":[]})")), accepted()},
        {desk(J(R"({"type":"reviewJobs","scope":"library","action":"copyLinks","jobIds":["file:/x","a"]})")),
         accepted()},
        {desk(J(R"({"type":"reviewJobs","scope":"library","action":"copyLinks","jobIds":["a","a"]})")),
         schema("jobIds")},
        {desk(J(R"({"type":"reviewJobs","scope":"library","action":"copyLinks","jobIds":"a"})")), schema("jobIds")},
        {desk(Json{{"type", "reviewJobs"}, {"scope", "library"}, {"action", "copyLinks"}, {"jobIds", five13}}),
         schema("jobIds")},
    });
}

// The name limit counts UTF-8 bytes, not characters. An accented letter takes two bytes, so with
// 254 plain letters it makes 256 and passes; with 255 it makes 257 and is refused, although that
// is only 256 characters.
TEST(IPCInboundSchemaTest, Hello) {
    // clientVersion may be left out, but an empty or null value is refused instead of being
    // treated as absent.
    expectAll({
        {J(R"({"type":"hello","clientName":"x"})"), accepted()},
        {J(R"({"type":"hello","clientName":"Tavro Host","clientVersion":"1.2.3"})"), accepted()},
        {Json{{"type", "hello"}, {"clientName", letters(256)}}, accepted()},
        {Json{{"type", "hello"}, {"clientName", "\u00e9" + letters(254)}}, accepted()},
        {Json{{"type", "hello"}, {"clientName", letters(257)}}, schema("clientName")},
        {Json{{"type", "hello"}, {"clientName", "\u00e9" + letters(255)}}, schema("clientName")},
        {J(R"({"type":"hello"})"), schema("clientName")},
        {J(R"({"type":"hello","clientName":""})"), schema("clientName")},
        {J(R"({"type":"hello","clientName":7})"), schema("clientName")},
        {J(R"({"type":"hello","clientName":"a\tb"})"), schema("clientName")},
        {J(R"({"type":"hello","clientName":"x","clientVersion":""})"), schema("clientVersion")},
        {J(R"({"type":"hello","clientName":"x","clientVersion":null})"), schema("clientVersion")},
    });
}

// Calls the rules without the codec, using typed values in place of a JSON message. The field
// names in the errors must match those from the decoding path.
TEST(IPCInboundSchemaTest, DirectRulesForTheQueue) {
    // The identifier comes back exactly as given, with its upper-case letters kept.
    EXPECT_EQ(IPCInboundSchema::scheduleIdentifier(std::optional<std::string>(kUUID)), kUUID);
    EXPECT_EQ(outcomeOf([] { IPCInboundSchema::scheduleIdentifier(std::optional<std::string>()); }),
              schema("expectedScheduleId"));
    // Needs a name because its address is passed below. A pointer to a JSON null and a null
    // pointer are separate inputs, and both are refused.
    const Json null = nullptr;
    EXPECT_EQ(outcomeOf([&] { IPCInboundSchema::scheduleIdentifier(&null); }), schema("expectedScheduleId"));
    EXPECT_EQ(outcomeOf([] { IPCInboundSchema::scheduleIdentifier(nullptr); }), schema("expectedScheduleId"));

    EXPECT_EQ(outcomeOf([] { IPCInboundSchema::queuedMove("a", "b", {"a", "b"}); }), accepted());
    EXPECT_EQ(outcomeOf([] { IPCInboundSchema::queuedMove("a..b", std::nullopt, {"a..b"}); }), schema("jobId"));
    // An empty string is a given but invalid identifier, unlike std::nullopt, which stands for no
    // beforeJobId and lets the check go on to the order, as the next line shows.
    EXPECT_EQ(outcomeOf([] { IPCInboundSchema::queuedMove("a", "", {"a"}); }), schema("beforeJobId"));
    EXPECT_EQ(outcomeOf([] { IPCInboundSchema::queuedMove("a", std::nullopt, {"b"}); }), schema("expectedOrder"));

    // The second argument is the field name used in the error, so a caller can report its own path
    // while keeping the same identifier rule.
    EXPECT_EQ(IPCInboundSchema::jobIdentifier("J-1", "receipt.jobId"), "J-1");
    EXPECT_EQ(outcomeOf([] { IPCInboundSchema::jobIdentifier(".", "receipt.jobId"); }), schema("receipt.jobId"));

    // The interface the codec takes is this same schema.
    const IPCInboundSchema schemaObject;
    const InboundSchema& asInterface = schemaObject;
    EXPECT_EQ(outcomeOf([&] { asInterface.validate(J(R"({"type":"cancel"})")); }), schema("jobId"));
}

}  // namespace
}  // namespace tavro
