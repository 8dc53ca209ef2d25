/*
 * Checks the capture-job part of a message and stops at the first broken rule, naming the field by
 * its path. check walks the top-level keys in a fixed order and hands nested objects to
 * destination, output, source and selection; source passes its extra headers on to headers.
 * Nothing is changed or returned: a message that gets through without an exception has passed. The
 * nested checks first refuse a value that is not an object, then, except for the free-form
 * headers, keys outside their list.
 */
#include "core/protocol/capture_job_schema.h"

#include <algorithm>
#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "core/model/media_kind.h"
#include "core/model/media_output.h"
#include "core/model/media_output_options.h"
#include "core/protocol/ipc_inbound_schema.h"
#include "core/protocol/ipc_protocol.h"
#include "core/protocol/schema_rules.h"
#include "core/util/json_fields.h"

namespace tavro::CaptureJobSchema {
namespace {

using namespace SchemaRules;
namespace P = TavroIPCProtocol;

// A key outside its list is refused before its value is looked at, so a new key needs an entry
// here as well as a check below.
constexpr std::array<std::string_view, 3> destinationKeys{"folder", "filename", "collision"};
constexpr std::array<std::string_view, 2> collisions{"keepBoth", "fail"};
constexpr std::array<std::string_view, 4> outputKeys{"audio", "subtitleLanguage", "subtitleFormat",
                                                     "automaticSubtitles"};
constexpr std::array<std::string_view, 3> audioChoices{"original", "mp3", "m4a"};
constexpr std::array<std::string_view, 2> subtitleFormats{"srt", "vtt"};
// "credentialRefreshRequired" is a field of the record that a client may
// never set: only the application marks a source as needing fresh
// credentials.
constexpr std::array<std::string_view, 5> sourceKeys{"url", "referrer", "userAgent", "cookie", "extraHeaders"};
constexpr std::array<std::string_view, 3> selectionKeys{"mode", "height", "formatId"};

bool isHeaderToken(char c) { return IPCInboundSchema::headerToken.find(c) != std::string_view::npos; }

// Changes A to Z only, whatever the C locale, so that names compare the same everywhere.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The choices are checked on the raw JSON before it is decoded, so a wrong one is reported under
// its own path and not as a decoding error.
void output(const Json* value, MediaKind kind) {
    if (value == nullptr || !value->is_object()) refuse("output");
    only(*value, outputKeys, "output");
    if (const Json* audio = member(*value, "audio")) oneOf(audio, "output.audio", audioChoices);
    if (const Json* format = member(*value, "subtitleFormat")) oneOf(format, "output.subtitleFormat", subtitleFormats);
    if (const Json* automatic = member(*value, "automaticSubtitles")) boolean(automatic, "output.automaticSubtitles");
    // The record's own decoding and kind check answer for the rest
    // ("subtitleLanguage" included), with their own errors.
    validate(value->get<MediaOutput>(), kind);
}

void headers(const Json* value) {
    if (value == nullptr || !value->is_object()) refuse("source.extraHeaders");
    // The count is checked before the loop, so an oversized object is refused without looking at
    // its entries.
    if (value->size() > P::maxHeaderCount) refuse("source.extraHeaders.count");
    std::set<std::string> seen;
    std::size_t total = 0;
    for (auto it = value->begin(); it != value->end(); ++it) {
        const std::string& name = it.key();
        if (name.empty() || name.size() > P::maxHeaderNameBytes ||
            !std::all_of(name.begin(), name.end(), isHeaderToken)) {
            refuse("source.extraHeaders.name");
        }
        // HTTP header names ignore case while JSON keys do not: "Accept" and "accept" are two keys
        // but one header, and the second is refused as a duplicate. The forbidden names are looked
        // up in lower case for the same reason.
        std::string lower = asciiLowercased(name);
        if (containsName(IPCInboundSchema::forbiddenHeaders, lower)) refuse("source.extraHeaders." + lower);
        if (!seen.insert(lower).second) refuse("source.extraHeaders.duplicate");
        string(&it.value(), "source.extraHeaders." + name, P::maxHeaderValueBytes, true, true);
        total += name.size() + it.value().get_ref<const std::string&>().size();
        if (total > P::maxHeadersBytes) refuse("source.extraHeaders.bytes");
    }
}

void source(const Json* value) {
    if (value == nullptr || !value->is_object()) refuse("source");
    only(*value, sourceKeys, "source");
    // The list of allowed keys is also the list of required ones, so a key added to it becomes
    // mandatory for clients. Absence is reported before wrong values: with a bad "url" and no
    // "cookie", the error names source.cookie.
    for (const std::string_view key : sourceKeys) {
        if (member(*value, key) == nullptr) refuse("source." + std::string(key));
    }
    url(member(*value, "url"), "source.url", false);
    url(member(*value, "referrer"), "source.referrer", true);
    string(member(*value, "userAgent"), "source.userAgent", P::maxUserAgentBytes, true, true);
    string(member(*value, "cookie"), "source.cookie", P::maxCookieBytes, true, true);
    headers(member(*value, "extraHeaders"));
}

void selection(const Json* value) {
    if (value == nullptr || !value->is_object()) refuse("selection");
    only(*value, selectionKeys, "selection");
    const std::string& mode = oneOf(member(*value, "mode"), "selection.mode", IPCInboundSchema::modes);
    const Json* height = member(*value, "height");
    const Json* formatId = member(*value, "formatId");
    // Height and format are checked whenever they are present, even if the mode does not need
    // them; a height of 0 is refused in every mode.
    if (height != nullptr) integer(height, "selection.height", 1, P::maxVideoHeight);
    if (formatId != nullptr) string(formatId, "selection.formatId", P::maxFormatIdBytes, false, false);
    // "height" needs a height and may carry a format; "heightLimit" needs a height and forbids a
    // format; "format" needs a format and may carry a height. So "heightLimit" with height 720 and
    // a formatId is refused at selection.formatId.
    if ((mode == "height" || mode == "heightLimit") && height == nullptr) refuse("selection.height");
    if (mode == "heightLimit" && formatId != nullptr) refuse("selection.formatId");
    if (mode == "format" && formatId == nullptr) refuse("selection.formatId");
}

}  // namespace

// Accepts a null pointer and refuses it like a wrong type, so a caller can pass on the result of a
// member lookup directly.
void destination(const Json* value) {
    if (value == nullptr || !value->is_object()) refuse("destination");
    only(*value, destinationKeys, "destination");
    oneOf(member(*value, "collision"), "destination.collision", collisions);
    // Text only: whether the folder and name are safe to use is decided by
    // the destination rules when the download is admitted.
    if (const Json* folder = member(*value, "folder")) {
        string(folder, "destination.folder", P::maxFolderPathBytes, false, false);
    }
    if (const Json* filename = member(*value, "filename")) {
        string(filename, "destination.filename", P::maxDestinationFilenameBytes, false, false);
    }
}

// Top-level keys not named here go unnoticed; the caller's allow-list has to refuse them
// beforehand. The version's lower and upper limits are the same constant, so exactly one version
// is accepted.
void check(const Json& message) {
    // An optional key that holds null is refused like any other wrong value:
    // only an absent key means that a value is not given.
    integer(member(message, "version"), "version", P::captureJobVersion, P::captureJobVersion);
    jobIdentifier(member(message, "jobId"), "jobId");
    const std::string& kindName = oneOf(member(message, "kind"), "kind", IPCInboundSchema::kinds);
    url(member(message, "pageUrl"), "pageUrl", true);
    string(member(message, "pageTitle"), "pageTitle", P::maxPageTitleBytes, true, false);
    if (const Json* queue = member(message, "queueId")) workspaceUUID(queue, "queueId");
    if (const Json* category = member(message, "categoryId")) workspaceUUID(category, "categoryId");
    if (const Json* target = member(message, "destination")) destination(target);
    if (const Json* force = member(message, "forceDownload")) boolean(force, "forceDownload");
    // The dereference relies on oneOf having accepted kindName: every name in
    // IPCInboundSchema::kinds must also be a raw value of MediaKind.
    if (const Json* choice = member(message, "output")) output(choice, *fromRawValue<MediaKind>(kindName));
    source(member(message, "source"));
    if (const Json* quality = member(message, "selection")) selection(quality);
    if (const Json* speed = member(message, "speedPreset")) oneOf(speed, "speedPreset", IPCInboundSchema::speeds);
    // The range starts at 1, so 0 cannot be sent to mean "no limit"; the key is left out instead.
    if (const Json* rate = member(message, "maxBytesPerSecond")) {
        integer(rate, "maxBytesPerSecond", 1, P::maxJSONInteger);
    }
    if (const Json* bytes = member(message, "expectedBytes")) integer(bytes, "expectedBytes", 1, P::maxJSONInteger);
    if (const Json* connections = member(message, "fileConnections")) {
        integer(connections, "fileConnections", 1, P::maxFileConnections);
    }
}

}  // namespace tavro::CaptureJobSchema
