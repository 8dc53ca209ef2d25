#pragma once
// The business half of the local protocol's codec: the bytes of one request
// to an InboundMessage, and an OutboundMessage to the bytes of one reply.
// Envelope keys, hello, error replies and line framing belong to the request
// server.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/protocol/inbound_message.h"
#include "core/protocol/inbound_schema.h"

namespace tavro {

struct OutboundMessage;

namespace MessageLimits {
// Larger requests are refused before parsing.
inline constexpr std::size_t maxInboundBytes = 1'048'576;
}  // namespace MessageLimits

struct MessageCodec {
    MessageCodec() = delete;

    // Throws IPCProtocolError (messageTooLarge, malformedJSON), the schema's
    // errors unchanged, MessageError for a missing or unknown "type" or a
    // missing key, IPCSchemaError for a bad speed preset or open mode, and the
    // errors of the capture-job and workspace-edit decoders unchanged.
    static InboundMessage decodeInbound(std::string_view bytes, const InboundSchema& schema);

    // One compact JSON object, without a line end.
    static std::string encodeOutbound(const OutboundMessage& message);
};

}  // namespace tavro
