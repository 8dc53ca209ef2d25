/*
 * Turns hand-over requests and replies into single JSON lines and back, checking sizes and types
 * on the way. Both request encoders share encodeMessage, and both request decoders run
 * parseRequest and then argumentsOf, so a plain hand-over and an action obey the same limits. A
 * request that is too large is not encoded, while a reply that is too large is shortened. The
 * decoders report bad input as an empty optional, so callers need no handler for JSON exceptions.
 */
#include "app/shell/hand_over_message.h"

#include <nlohmann/json.hpp>

namespace tavro {

namespace {

// A false flag is left out rather than written, since decodeRequest reads a missing key as false.
// The final size check counts the escaped text and the newline, so quotation marks in an argument
// cost two bytes each.
std::optional<std::string> encodeMessage(const std::vector<std::string>& arguments, bool action) {
    if (arguments.size() > HandOverLimits::maximumArguments) return std::nullopt;
    nlohmann::json message{{"arguments", arguments}};
    if (action) message["action"] = true;
    // Without the replace handler dump would throw on invalid UTF-8, which a file name given as an
    // argument may contain.
    std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    if (line.size() > HandOverLimits::maximumLineBytes) return std::nullopt;
    return line;
}

// At most `limit` bytes of `text`, never ending inside a UTF-8 character.
std::string cutText(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte dropped. A continuation byte there means the cut falls inside a
    // character, so end moves back to where that character starts. For the bytes 61 C3 A9 and
    // limit 2, text[2] is A9, end becomes 1 and only 61 is kept.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// A request line as a JSON object; absent when it is too long or not one.
std::optional<nlohmann::json> parseRequest(std::string_view line) {
    if (line.size() > HandOverLimits::maximumLineBytes) return std::nullopt;
    nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    return message;
}

// The request's "arguments": an array of at most maximumArguments strings.
std::optional<std::vector<std::string>> argumentsOf(const nlohmann::json& message) {
    const auto found = message.find("arguments");
    if (found == message.end() || !found->is_array() || found->size() > HandOverLimits::maximumArguments) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    arguments.reserve(found->size());
    for (const auto& argument : *found) {
        // One element of another type refuses the whole request, because skipping it would shift
        // the arguments after it.
        if (!argument.is_string()) return std::nullopt;
        arguments.push_back(argument.get<std::string>());
    }
    return arguments;
}

}  // namespace

std::optional<std::string> HandOverMessage::encode(const std::vector<std::string>& arguments) {
    return encodeMessage(arguments, false);
}

std::optional<std::string> HandOverMessage::encodeAction(const std::vector<std::string>& arguments) {
    return encodeMessage(arguments, true);
}

std::optional<HandOverRequest> HandOverMessage::decodeRequest(std::string_view line) {
    const auto message = parseRequest(line);
    if (!message) return std::nullopt;
    auto arguments = argumentsOf(*message);
    if (!arguments) return std::nullopt;
    HandOverRequest request{std::move(*arguments), false};
    if (const auto found = message->find("action"); found != message->end()) {
        if (!found->is_boolean()) return std::nullopt;
        request.action = found->get<bool>();
    }
    return request;
}

std::string HandOverMessage::encodeReply(const HandOverReply& reply) {
    // Room for the keys, the status and JSON escapes (at most six bytes
    // for one byte of text).
    constexpr std::size_t textBudget = (HandOverLimits::maximumReplyBytes - 128) / 6;
    const auto write = [&](std::size_t outputLimit, std::size_t errorLimit) {
        const nlohmann::json message{{"exitStatus", reply.exitStatus},
                                     {"output", cutText(reply.output, outputLimit)},
                                     {"errorOutput", cutText(reply.errorOutput, errorLimit)}};
        return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    };
    // The first try cuts only a text that alone passes the limit. If the line is still too long,
    // each text gets 5450 bytes, half of (65536 - 128) / 6 = 10901. At six bytes for each of them
    // the two texts take 65400, which leaves 136 for the rest of the line. Both are held to that
    // share even when only one was long.
    std::string line = write(HandOverLimits::maximumReplyBytes, HandOverLimits::maximumReplyBytes);
    if (line.size() <= HandOverLimits::maximumReplyBytes) return line;
    return write(textBudget / 2, textBudget / 2);
}

std::optional<HandOverReply> HandOverMessage::decodeReply(std::string_view line) {
    // The newline is already off, so a line of 65536 bytes here was 65537 with it, one more than
    // encodeReply writes.
    if (line.size() >= HandOverLimits::maximumReplyBytes) return std::nullopt;
    const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    const auto status = message.find("exitStatus");
    const auto output = message.find("output");
    const auto errorOutput = message.find("errorOutput");
    if (status == message.end() || !status->is_number_integer() || output == message.end() || !output->is_string() ||
        errorOutput == message.end() || !errorOutput->is_string()) {
        return std::nullopt;
    }
    // Read as 64 bits before the range check: narrowed to int first, 4294967296 would turn into 0
    // and pass as success.
    const auto code = status->get<std::int64_t>();
    if (code < 0 || code > 255) return std::nullopt;
    return HandOverReply{static_cast<int>(code), output->get<std::string>(), errorOutput->get<std::string>()};
}

std::optional<std::vector<std::string>> HandOverMessage::decode(std::string_view line) {
    const auto message = parseRequest(line);
    if (!message) return std::nullopt;
    return argumentsOf(*message);
}

}  // namespace tavro
