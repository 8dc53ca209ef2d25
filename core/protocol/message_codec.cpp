/*
 * Decodes requests and encodes replies around one JSON object per message. Inbound bytes are
 * bounded, parsed and checked by a schema, and only then read into typed values, so the decoding
 * helpers can treat a gap as an error instead of repairing it. Correlation metadata is read twice,
 * first leniently for error replies and then strictly for the envelope. Outbound replies are built
 * as JSON, stamped with version and identifier last, and measured after serialisation. No state is
 * kept between calls.
 */
#include "core/protocol/message_codec.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/protocol/ipc_authentication_schema.h"
#include "core/protocol/ipc_inbound_schema.h"
#include "core/protocol/ipc_protocol.h"
#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/protocol/message_error.h"
#include "core/protocol/outbound_message.h"
#include "core/protocol/protocol_json.h"
#include "core/protocol/schema_rules.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

using M = InboundMessage;

// The schema guarantees every required key; the decoder still refuses
// rather than guesses when a permissive schema lets a gap through.
const Json& requiredValue(const Json& object, const char* key) {
    // An explicit null counts as missing. The returned reference points into `object` and is valid
    // only while that object lives.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) throw MessageError::missingField(key);
    return *it;
}

std::string requiredString(const Json& object, const char* key) {
    const Json& value = requiredValue(object, key);
    // A value of the wrong type is reported under the same error as an absent key.
    if (!value.is_string()) throw MessageError::missingField(key);
    return value.get<std::string>();
}

// One element that is not a string voids the whole list, so callers never get a partial one. An
// empty array gives an empty list, which differs from absence.
std::optional<std::vector<std::string>> stringArray(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::vector<std::string> requiredStrings(const Json& object, const char* key) {
    auto list = stringArray(requiredValue(object, key));
    if (!list) throw MessageError::missingField(key);
    return std::move(*list);
}

// Optional keys read as absent when missing or of another type.
std::optional<std::string> optionalString(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::vector<std::string>> optionalStrings(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return stringArray(*it);
}

// The integer value of a JSON number; a fraction is cut off. A number that no
// 64-bit integer can hold reads as absent rather than as an arbitrary value.
std::optional<std::int64_t> integerValue(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    // This test must come first, because is_number_integer() is also true for unsigned values and
    // a number above 2^63 - 1 would then be converted to a wrong signed one.
    if (it->is_number_unsigned()) {
        const auto n = it->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        // The upper bound is exclusive because 2^63 - 1 has no exact double and the constant is
        // 2^63 itself, while -2^63 fits and is accepted. So 1.9 gives 1, -1.9 gives -1, and 9.3e18
        // reads as absent.
        const double d = std::trunc(it->get<double>());
        if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

CaptureJob captureJob(const Json& object) {
    // The capture-job decoder ignores the keys that are not its own ("type"
    // and the envelope keys).
    return object.get<CaptureJob>();
}

// Builds the request for one kind from that kind's own keys. Braced initialisers are evaluated
// left to right, so when several required keys are missing, the first one written in the case is
// the one reported.
M::Value decodeValue(M::Kind kind, const Json& o) {
    switch (kind) {
    case M::Kind::editWorkspace:
        return M::EditWorkspace{requiredValue(o, "edit").get<DownloadWorkspaceEdit>(),
                                requiredString(o, "expectedRevision")};
    case M::Kind::reviewJobs:
        // Absent job identifiers stay distinct from an empty list, so the receiver can tell the
        // two apart.
        return M::ReviewJobs{requiredString(o, "scope"), requiredString(o, "action"), optionalStrings(o, "jobIds")};
    case M::Kind::fileSize:
        return M::FileSize{requiredString(o, "url")};
    case M::Kind::recheckFolder:
        return M::RecheckFolder{requiredString(o, "folder")};
    case M::Kind::applyJobReview:
        return M::ApplyJobReview{requiredString(o, "reviewId"), requiredStrings(o, "jobIds")};
    case M::Kind::moveWaiting:
        return M::MoveWaiting{requiredString(o, "jobId"), optionalString(o, "beforeJobId"),
                              requiredStrings(o, "expectedOrder")};
    case M::Kind::collectionPreview:
        return M::CollectionPreview{requiredString(o, "url")};
    case M::Kind::probe:
        return M::Probe{captureJob(o)};
    case M::Kind::download:
        return M::Download{captureJob(o)};
    case M::Kind::downloadLater:
        return M::DownloadLater{captureJob(o)};
    case M::Kind::start:
        return M::Start{requiredString(o, "jobId")};
    case M::Kind::scheduleWaiting:
        // A missing start time, or one that integerValue() cannot represent, is passed on as
        // absent instead of being refused here.
        return M::ScheduleWaiting{requiredString(o, "jobId"), integerValue(o, "scheduledStartAt"),
                                  optionalString(o, "expectedScheduleId")};
    case M::Kind::startScheduled:
        return M::StartScheduled{requiredString(o, "jobId"), requiredString(o, "expectedScheduleId")};
    case M::Kind::cancelWaiting:
        return M::CancelWaiting{requiredString(o, "jobId"), optionalString(o, "expectedScheduleId")};
    case M::Kind::moveQueued:
        return M::MoveQueued{requiredString(o, "jobId"), optionalString(o, "beforeJobId"),
                             requiredStrings(o, "expectedOrder")};
    case M::Kind::cancel:
        return M::Cancel{requiredString(o, "jobId")};
    case M::Kind::pause:
        return M::Pause{requiredString(o, "jobId")};
    case M::Kind::resume:
        return M::Resume{requiredString(o, "jobId")};
    case M::Kind::listJobs:
        return M::ListJobs{optionalString(o, "extensionId")};
    case M::Kind::lookup:
        return M::Lookup{requiredStrings(o, "urls")};
    case M::Kind::setSpeed: {
        // A missing preset, a non-string one and an unknown name all end in the same schema error,
        // and this is checked before "jobId" is read.
        const auto name = optionalString(o, "speedPreset");
        const auto preset = name ? fromRawValue<SpeedPreset>(*name) : std::nullopt;
        if (!preset) throw IPCSchemaError::invalidField("speedPreset");
        return M::SetSpeed{requiredString(o, "jobId"), *preset};
    }
    case M::Kind::redownload:
        return M::Redownload{requiredString(o, "jobId")};
    case M::Kind::removeJob:
        return M::RemoveJob{requiredString(o, "jobId")};
    case M::Kind::openOutput: {
        const auto name = optionalString(o, "mode");
        const auto mode = name ? fromRawValue<OpenOutputMode>(*name) : std::nullopt;
        if (!mode) throw IPCSchemaError::invalidField("openOutput.mode");
        return M::OpenOutput{requiredString(o, "jobId"), *mode};
    }
    case M::Kind::listWorkspace:
        return M::ListWorkspace{};
    case M::Kind::revealFolder:
        return M::RevealFolder{};
    case M::Kind::clearFinished:
        return M::ClearFinished{};
    case M::Kind::clearFailed:
        return M::ClearFailed{};
    }
    // A kind without a case above ends here and is reported by its raw name.
    throw MessageError::unknownType(std::string(rawValue(kind)));
}

// The message's bytes as one JSON object, parsed once, bounded first.
Json parsedObject(std::string_view bytes) {
    // Checking the size before parsing bounds the parser's work. A message of exactly 1,048,576
    // bytes still passes.
    if (bytes.size() > TavroIPCProtocol::maxMessageBytes) {
        throw IPCProtocolError::messageTooLarge(static_cast<std::int64_t>(bytes.size()));
    }
    Json object = parseProtocolJson(bytes);
    if (!object.is_object()) throw IPCProtocolError::malformedJSON();
    return object;
}

// The business message of an object its schema has passed.
InboundMessage decodeChecked(const Json& object) {
    const auto type = object.find("type");
    // A "type" that is not a string is reported as missing, since there is no name to quote as
    // unknown.
    if (type == object.end() || !type->is_string()) throw MessageError::missingField("type");
    const auto& name = type->get_ref<const std::string&>();
    const auto kind = fromRawValue<InboundMessage::Kind>(name);
    if (!kind) throw MessageError::unknownType(name);
    return InboundMessage{decodeValue(*kind, object)};
}

// Reads leniently: an unusable value leaves its field at the default and does not affect the other
// one. A message with version 9 and a numeric "requestId" gives version 9 and no identifier, so an
// error reply can still use the half that was readable.
InboundMetadata metadataOf(const Json& object) {
    InboundMetadata metadata;
    if (const auto version = object.find("protocolVersion");
        version != object.end() && SchemaRules::isInteger(*version)) {
        metadata.protocolVersion = SchemaRules::integerValue(*version);
    }
    if (const auto requestId = object.find("requestId"); requestId != object.end() && requestId->is_string()) {
        const auto& text = requestId->get_ref<const std::string&>();
        if (SchemaRules::isIdentifier(text, TavroIPCProtocol::maxRequestIdBytes)) metadata.requestId = text;
    }
    return metadata;
}

// Only the JSON literal true counts; 1, "true" and null all read as false.
bool holdsTrue(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Encoders call this after filling the reply, so these values win over keys of the same name. The
// version is mapped, not echoed: a request version of 0 is answered with 1, and 9 with 2.
void applyMetadata(Json& reply, const std::optional<std::string>& requestId, std::int64_t protocolVersion) {
    reply["protocolVersion"] = TavroIPCProtocol::responseVersion(protocolVersion);
    if (requestId && !requestId->empty()) {
        reply["requestId"] = *requestId;
    } else {
        // Without this, an identifier that the reply's own conversion had written would go out as
        // if it belonged to the request.
        reply.erase("requestId");
    }
}

// Compact JSON under the message bound; repaired rather than refused when
// text from a tool or page holds broken UTF-8.
std::string boundedJSONData(const Json& reply) {
    // The default error handler would throw on broken UTF-8. Replacement can lengthen the text, as
    // a lone 0xFF byte becomes the three bytes of U+FFFD, so the bound is applied to the finished
    // bytes.
    std::string bytes = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (bytes.size() > TavroIPCProtocol::maxMessageBytes) {
        throw IPCProtocolError::messageTooLarge(static_cast<std::int64_t>(bytes.size()));
    }
    return bytes;
}

}  // namespace

// Version and identifier are not checked separately on this path; they are judged only as far as
// `schema` looks at them.
InboundMessage MessageCodec::decodeInbound(std::string_view bytes, const InboundSchema& schema) {
    const Json object = parsedObject(bytes);
    schema.validate(object);
    return decodeChecked(object);
}

InboundMessage MessageCodec::decodeInbound(std::string_view bytes) {
    return decodeInbound(bytes, IPCInboundSchema());
}

InboundEnvelope MessageCodec::decodeInboundEnvelope(std::string_view bytes, InboundMetadata* metadata) {
    return decodeInboundEnvelope(bytes, IPCInboundSchema(), metadata);
}

InboundEnvelope MessageCodec::decodeInboundEnvelope(std::string_view bytes, const InboundSchema& schema,
                                                    InboundMetadata* metadata) {
    // Cleared before parsing, because oversized or malformed bytes throw on the next step and a
    // reused struct would otherwise keep the previous message's identifier.
    if (metadata != nullptr) *metadata = InboundMetadata{};
    const Json object = parsedObject(bytes);
    // Filled before validation, so a schema refusal still leaves the caller an identifier for its
    // error reply.
    if (metadata != nullptr) *metadata = metadataOf(object);

    const auto type = object.find("type");
    // The view points into `object`, which must therefore stay alive and unmodified while `name`
    // is compared below.
    const std::string_view name =
        type != object.end() && type->is_string() ? std::string_view(type->get_ref<const std::string&>()) : "";
    const bool authentication = name == "authChallenge" || name == "authRequest";
    if (authentication) {
        IPCAuthenticationSchema::validate(object);
    } else {
        schema.validate(object);
    }
    // Reads strictly what metadataOf() read leniently. The envelope takes these values, so a
    // successful decode never rests on a silently defaulted version or identifier.
    const SchemaRules::ProtocolMetadata validated = SchemaRules::protocolMetadata(object);

    InboundEnvelope envelope;
    envelope.requestId = validated.requestId;
    envelope.protocolVersion = validated.version;
    // Both authentication requests return early, leaving the two client flags at their defaults
    // even if the message carries those keys.
    if (name == "authChallenge") {
        envelope.request.value = object.get<IPCAuthChallengeRequest>();
        return envelope;
    }
    if (name == "authRequest") {
        envelope.request.value = object.get<IPCAuthenticatedRequest>();
        return envelope;
    }
    // A hello is taken out before decodeChecked(), whose decoding switch has no case for it. It
    // then joins the business requests for the client flags.
    if (name == "hello") {
        envelope.request.value = IPCClientHello::fromMessage(object);
    } else {
        envelope.request.value = decodeChecked(object);
    }
    envelope.acceptsScheduledRows = holdsTrue(object, "scheduledRows");
    envelope.acceptsDesktopWorkspace = holdsTrue(object, "desktopWorkspace");
    return envelope;
}

InboundMetadata MessageCodec::inboundMetadata(std::string_view bytes) noexcept {
    try {
        return metadataOf(parsedObject(bytes));
    } catch (...) {
        // The function is noexcept, so an exception escaping from here would terminate the
        // process.
        return InboundMetadata{};
    }
}

std::string MessageCodec::encodeCorrelatedOutbound(const OutboundMessage& message,
                                                   const std::optional<std::string>& requestId,
                                                   std::int64_t protocolVersion) {
    Json reply = message;
    applyMetadata(reply, requestId, protocolVersion);
    return boundedJSONData(reply);
}

std::string MessageCodec::encodeHelloResult(const IPCCapabilities& capabilities,
                                            const std::optional<std::string>& requestId,
                                            std::int64_t protocolVersion, bool acceptsScheduledRows,
                                            bool acceptsDesktopWorkspace) {
    // The capabilities are written first, so the keys set below replace any of the same name.
    Json reply = capabilities;
    reply["type"] = "helloResult";
    reply["mediaOutputVersion"] = 1;
    // Compares the request's own version, not the one the reply will name. A version of 3 is
    // answered as 2 but does not count as correlated here, so it earns no "browserFileRouting".
    const bool correlated = protocolVersion == 2 && requestId && !requestId->empty();
    const bool downloads = std::find(capabilities.commands.begin(), capabilities.commands.end(), "download") !=
                           capabilities.commands.end();
    if (correlated && capabilities.requestCorrelation && downloads) reply["browserFileRouting"] = true;
    if (acceptsScheduledRows) reply["scheduledRowsAccepted"] = true;
    if (acceptsDesktopWorkspace) {
        reply["desktopWorkspaceAccepted"] = true;
        reply["scopedLibraryReview"] = true;
        reply["fileSize"] = true;
    }
    applyMetadata(reply, requestId, protocolVersion);
    return boundedJSONData(reply);
}

std::string MessageCodec::encodeAuthChallengeResult(const IPCAuthChallengeResult& result,
                                                    std::string_view requestId, std::int64_t protocolVersion) {
    Json reply = result;
    reply["type"] = "authChallengeResult";
    // The view is copied into an owned string; an empty one becomes no identifier, so the key is
    // left out.
    applyMetadata(reply, requestId.empty() ? std::nullopt : std::optional<std::string>(requestId),
                  protocolVersion);
    return boundedJSONData(reply);
}

}  // namespace tavro
