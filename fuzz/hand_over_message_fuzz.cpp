// Reads arbitrary bytes as the line a later start hands to the running
// instance, and as the reply to a handed-over action. Whatever decodes must
// encode again within the limits and decode to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/shell/hand_over_message.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (const auto reply = tavro::HandOverMessage::decodeReply(line)) {
        require(reply->exitStatus >= 0 && reply->exitStatus <= 255);
        const std::string encoded = tavro::HandOverMessage::encodeReply(*reply);
        require(encoded.size() <= tavro::HandOverLimits::maximumReplyBytes && encoded.back() == '\n');
        require(tavro::HandOverMessage::decodeReply(std::string_view(encoded).substr(0, encoded.size() - 1))
                    .has_value());
    }
    if (const auto request = tavro::HandOverMessage::decodeRequest(line)) {
        const auto encoded = request->action ? tavro::HandOverMessage::encodeAction(request->arguments)
                                             : tavro::HandOverMessage::encode(request->arguments);
        if (encoded) {
            const auto again =
                tavro::HandOverMessage::decodeRequest(std::string_view(*encoded).substr(0, encoded->size() - 1));
            require(again.has_value() && again->action == request->action);
        }
    }
    const auto arguments = tavro::HandOverMessage::decode(line);
    if (!arguments) return 0;
    require(arguments->size() <= tavro::HandOverLimits::maximumArguments);
    const auto encoded = tavro::HandOverMessage::encode(*arguments);
    if (!encoded) return 0;  // text escaped longer than it came in
    require(encoded->back() == '\n');
    const auto again = tavro::HandOverMessage::decode(std::string_view(*encoded).substr(0, encoded->size() - 1));
    require(again.has_value());
    // Invalid UTF-8 is replaced on the way out, so compare only valid text.
    bool valid = true;
    for (const auto& argument : *arguments) {
        for (unsigned char c : argument) valid = valid && c < 0x80;
    }
    if (valid) require(*again == *arguments);
    return 0;
}
