/*
 * Answers one JSON message with one JSON dictionary, turning failures on the way into error
 * dictionaries. run reads standard input to its end, and handleExtensionMessage validates the
 * message, connects, checks the peer, sends one line and collects the replies. Unlike the
 * native-messaging host it gathers the replies in memory and prints once, so an error replaces
 * replies already collected instead of following them. The message is checked before the socket is
 * touched, and the peer before anything is sent.
 */
#include "safari/safari_extension_bridge.h"

#include <sys/socket.h>

#include <cstdlib>
#include <limits>

#include "core/platform/file_descriptor.h"
#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/ipc_schema.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/protocol/protocol_json.h"

namespace tavro {

namespace {

constexpr std::string_view notJsonText = "Safari extension payload must be valid JSON.";
constexpr std::string_view notRunningText = "Tavro is not running. Start Tavro to connect Safari.";
constexpr std::string_view closedText = "The Tavro Safari bridge closed unexpectedly.";
constexpr std::string_view hostDeniedText = "Another process is on the Tavro socket.";
constexpr std::string_view noAnswerText = "Tavro did not answer in time.";
constexpr std::string_view schemaText = "Browser host cannot access desktop workspace commands.";

// Ends the reading once the replies are complete; the rest is left unread.
struct EnoughReplies {};

}  // namespace

// The empty replies array is always present, so a reader can go through replies without first
// looking for an error.
nlohmann::json SafariWebExtensionHandler::errorResponse(std::string_view code, std::string_view message) {
    return {{"error", {{"code", code}, {"message", message}}}, {"replies", nlohmann::json::array()}};
}

SafariExtensionOptions SafariWebExtensionHandler::installed() {
    SafariExtensionOptions options;
    // Without a runtime folder socketPath stays empty, and a valid message is answered with
    // hostUnavailable.
    if (const auto folder = BridgeSockets::folder(std::getenv("XDG_RUNTIME_DIR")))
        options.socketPath = *folder / BridgeSockets::safariSocketName;
    options.applicationPath = BridgeClient::expectedApplicationPath();
    options.clock = std::make_shared<SteadyClock>();
    options.poll = systemPoller();
    return options;
}

nlohmann::json SafariWebExtensionHandler::handleExtensionMessage(const std::optional<std::string>& message,
                                                                 const SafariExtensionOptions& options) {
    if (!message) return errorResponse("invalidMessage", notJsonText);
    std::string line;
    try {
        // dump without an indent yields one line, with line breaks inside strings escaped. The
        // schema check below runs on this text, so what is validated is what is sent, apart from
        // the final newline.
        line = parseProtocolJson(*message).dump();
    } catch (...) {
        return errorResponse("invalidMessage", notJsonText);
    }
    try {
        IPCSchema::validateBrowserHostPayload(line);
    } catch (const IPCSchemaError&) {
        return errorResponse("invalidSchema", schemaText);
    } catch (const std::exception& error) {
        return errorResponse("invalidMessage", error.what());
    }
    const int fd = options.socketPath.empty() ? -1 : BridgeClient::connectUnix(options.socketPath);
    if (fd < 0) return errorResponse("hostUnavailable", notRunningText);
    const FileDescriptor socket(fd);
    if (!BridgeClient::isTrustedPeer(socket.get(), options.applicationPath))
        return errorResponse("hostDenied", hostDeniedText);
    nlohmann::json replies = nlohmann::json::array();
    try {
        // The newline marks the end of the request, and the half-close after the write leaves the
        // reply direction open.
        line.push_back('\n');
        BridgeClient::writeAll(socket.get(), line);
        ::shutdown(socket.get(), SHUT_WR);
        // Lines that are not objects are skipped, not counted: the reading
        // ends at the 64th object, and the window bounds the rest.
        BridgeClient::ReplyReading reading{options.clock, options.poll, options.replyWindow, options.quietPeriod,
                                           std::numeric_limits<std::size_t>::max()};
        // Counts skipped lines as well, so the decisions below use the size of replies instead.
        std::size_t lines = 0;
        try {
            const auto end = BridgeClient::readReplies(
                socket.get(), reading,
                [&](std::string_view reply) {
                    // A line that is not JSON throws through readReplies to the outer handler,
                    // which discards the objects collected so far and answers with closedText.
                    nlohmann::json parsed = nlohmann::json::parse(reply);
                    // readReplies still notes the time of a skipped line, so such lines extend the
                    // quiet period.
                    if (!parsed.is_object()) return;
                    replies.push_back(std::move(parsed));
                    // Leaves from inside readReplies, past its check for a partial last line, so
                    // whatever follows the 64th object cannot turn the result into an error.
                    if (replies.size() == BridgeLimits::maxReplies) throw EnoughReplies{};
                },
                lines);
            // When the window ends after at least one object, those objects are returned as a
            // success.
            if (end == BridgeClient::ReplyEnd::windowExpired && replies.empty())
                return errorResponse("hostUnavailable", noAnswerText);
        } catch (const EnoughReplies&) {
        }
    } catch (...) {
        return errorResponse("hostUnavailable", closedText);
    }
    // A connection closed without any object also arrives here and gives an empty list without an
    // error.
    return {{"replies", std::move(replies)}};
}

void SafariWebExtensionHandler::run(const SafariExtensionOptions& options) noexcept {
    try {
        nlohmann::json reply;
        // The inner block turns reading failures into a dictionary, so the write below still
        // happens; the outer one covers the write itself.
        try {
            // Handling starts only once the sender closes the input. If the window runs out first
            // the message is absent, and the answer is notJsonText.
            const auto message = BridgeClient::readAllBounded(options.input, BridgeLimits::maxMessageBytes,
                                                              *options.clock, options.poll, options.requestWindow);
            reply = handleExtensionMessage(message, options);
        } catch (const IPCProtocolError& error) {
            reply = errorResponse("invalidMessage", error.kind() == IPCProtocolError::Case::messageTooLarge
                                                        ? "Native message exceeds the 1 MiB limit."
                                                        : notJsonText);
        } catch (...) {
            reply = errorResponse("invalidMessage", notJsonText);
        }
        BridgeClient::writeAll(options.output, reply.dump() + "\n");
    } catch (...) {
        // Standard output is gone: nobody is left to tell.
    }
}

}  // namespace tavro
