#pragma once
// The local protocol's codec. Its business half turns the bytes of one request
// into an InboundMessage and an OutboundMessage into the bytes of one reply;
// its envelope half decodes any inbound message (hello, the authentication
// exchange, business requests) with its correlation metadata and client
// flags, and writes the replies that carry that metadata. Framing belongs to
// the bounded readers.
//
// Every message is parsed once, by the protocol's one JSON reader (a key
// written twice is refused), and checked by its schema before anything is
// decoded from it. Every encoded reply is bounded like a message.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/inbound_envelope.h"
#include "core/protocol/inbound_message.h"
#include "core/protocol/inbound_schema.h"
#include "core/protocol/ipc_capabilities.h"

namespace tavro {

struct OutboundMessage;

struct MessageCodec {
    MessageCodec() = delete;

    // Throws IPCProtocolError (messageTooLarge above 1 MiB, before any
    // parsing; malformedJSON), the schema's errors unchanged, MessageError
    // for a missing or unknown "type" or a missing key, IPCSchemaError for a
    // bad speed preset or open mode, and the errors of the capture-job and
    // workspace-edit decoders unchanged. Without a schema, the command schema
    // (IPCInboundSchema) checks the message.
    static InboundMessage decodeInbound(std::string_view bytes, const InboundSchema& schema);
    static InboundMessage decodeInbound(std::string_view bytes);

    // One compact JSON object, without a line end; no size bound.
    static std::string encodeOutbound(const OutboundMessage& message);

    // One inbound message (without its line end) with its metadata. In order:
    // the 1 MiB bound on the raw bytes (messageTooLarge), the JSON reader
    // (malformedJSON; also for a top level that is not an object), the
    // schema ("type" exactly "authChallenge" or "authRequest": the
    // authentication schema; anything else: `schema`, by default the command
    // schema), the protocol version and request identifier (IPCProtocolError),
    // then the request by type: a hello's client fields (invalidClientField),
    // the authentication records (JsonDecodeError), or the business message
    // (decodeInbound's errors).
    //
    // `metadata`, when given, receives the message's correlation metadata as
    // inboundMetadata() would read it, also when decoding fails, so a caller
    // correlating its error reply need not parse the message a second time.
    static InboundEnvelope decodeInboundEnvelope(std::string_view bytes, InboundMetadata* metadata = nullptr);
    static InboundEnvelope decodeInboundEnvelope(std::string_view bytes, const InboundSchema& schema,
                                                 InboundMetadata* metadata = nullptr);

    // Never fails: oversized bytes, bytes that are not a JSON object give no
    // identifier and version 1; otherwise "protocolVersion" when it is an
    // integer (unchecked: 0 and 9 pass) and "requestId" when it is a valid
    // identifier.
    static InboundMetadata inboundMetadata(std::string_view bytes) noexcept;

    // The reply of encodeOutbound() with "protocolVersion" (the response
    // version of the request's) and "requestId" (when present and not
    // empty) set over any key of the same name. Throws IPCProtocolError
    // messageTooLarge when the reply exceeds 1 MiB; nothing may be sent then.
    static std::string encodeCorrelatedOutbound(const OutboundMessage& message,
                                                const std::optional<std::string>& requestId,
                                                std::int64_t protocolVersion);

    // The "helloResult" reply: the capabilities, "mediaOutputVersion" 1, and
    // the feature keys the request earns, each true or absent:
    // "browserFileRouting" (version 2 with a request identifier, request
    // correlation and the download command), "scheduledRowsAccepted", and
    // "desktopWorkspaceAccepted", "scopedLibraryReview" and "fileSize"
    // together. Throws IPCProtocolError messageTooLarge above 1 MiB.
    static std::string encodeHelloResult(const IPCCapabilities& capabilities,
                                         const std::optional<std::string>& requestId, std::int64_t protocolVersion,
                                         bool acceptsScheduledRows, bool acceptsDesktopWorkspace);

    // The "authChallengeResult" reply; an empty identifier means none.
    static std::string encodeAuthChallengeResult(const IPCAuthChallengeResult& result, std::string_view requestId,
                                                 std::int64_t protocolVersion);
};

}  // namespace tavro
