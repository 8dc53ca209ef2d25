/*
 * Relays one browser request to the application and its replies back, or writes an error frame of
 * its own. Session first secures a connection to the expected program, launching it and retrying
 * if nothing answers, and only then reads the request from standard input. The request is
 * validated, flattened to one line and sent, after which each reply line is framed and written as
 * it arrives. Output carries length-prefixed frames, so nothing else may print to it. Session
 * refers to the caller's options throughout, and its clock, poll and sleep have to be set before
 * run.
 */
#include "host/tavro_host.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/platform/detached_start.h"
#include "core/platform/file_descriptor.h"
#include "core/protocol/bounded_native_frame_reader.h"
#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/ipc_schema.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/protocol/message_codec.h"
#include "core/protocol/native_message_frame.h"
#include "core/protocol/outbound_message.h"
#include "core/protocol/protocol_json.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view hostDeniedText = "Another process is on the Tavro socket.";
constexpr std::string_view notRunningText = "Tavro is not running and could not be started. Start Tavro from your applications menu.";
constexpr std::string_view closedText = "The Tavro bridge closed unexpectedly.";
constexpr std::string_view noAnswerText = "Tavro did not answer in time.";
constexpr std::string_view schemaText = "Browser host cannot access desktop workspace commands.";
constexpr std::string_view noRequestText = "Native message did not arrive in time.";

// Turns the error kind into a fixed text for the browser; kinds without a case of their own,
// malformed JSON among them, share the default.
std::string protocolText(const IPCProtocolError& error) {
    switch (error.kind()) {
    case IPCProtocolError::Case::messageTooLarge: return "Native message exceeds the 1 MiB limit.";
    case IPCProtocolError::Case::unterminatedMessage:
        return "Native message ended before the declared frame was complete.";
    default: return "Native message is invalid.";
    }
}

// Keeps a reference to the options, not a copy, so they must outlive the session.
class Session {
public:
    explicit Session(const TavroHostOptions& options) : options_(options) {}

    void run() {
        const int fd = connect();
        if (fd >= 0) {
            const FileDescriptor socket(fd);
            // The peer is checked before standard input is read, so no part of a request exists
            // here that could reach a wrong program. A wrong peer on this first attempt ends the
            // run at once, without a launch.
            if (BridgeClient::isTrustedPeer(socket.get(), options_.applicationPath)) return request(socket.get());
            writeLocal("hostDenied", hostDeniedText);
            // The answer goes out before the draining, which can last the whole request window;
            // the other order would hold the answer back until the browser closed its stream.
            return drainInput();
        }
        if (options_.launchApplication) options_.launchApplication();
        const auto deadline = options_.clock->now() + options_.launchDeadline;
        while (options_.clock->now() < deadline) {
            // Sleeping comes first because the application was only just started. With the default
            // 12 s and 250 ms there are at most about 48 attempts, fewer when connecting takes
            // time.
            options_.sleep(options_.retryInterval);
            const int retry = connect();
            if (retry < 0) continue;
            // Owned per attempt, so a connection to the wrong program is dropped before the next
            // try.
            const FileDescriptor socket(retry);
            // Something else on the socket while the application starts is
            // passed over until the deadline.
            if (BridgeClient::isTrustedPeer(socket.get(), options_.applicationPath)) return request(socket.get());
        }
        writeLocal("hostUnavailable", notRunningText);
        drainInput();
    }

private:
    int connect() const {
        // An empty path means there is no runtime folder; it counts as a failed connection.
        return options_.socketPath.empty() ? -1 : BridgeClient::connectUnix(options_.socketPath);
    }

    // The first frame of standard input; absent when input ended quietly
    // or an answer was already written.
    std::optional<std::string> readRequest() {
        BoundedNativeFrameReader reader(BridgeLimits::maxMessageBytes);
        // One deadline covers the whole frame, so a browser that sends it in small pieces does not
        // gain time with each piece.
        const auto deadline = options_.clock->now() + options_.requestWindow;
        char chunk[BridgeLimits::readChunkBytes];
        for (;;) {
            const auto now = options_.clock->now();
            if (now >= deadline) {
                // The answer is written here because the absent result makes request return
                // without writing one.
                writeLocal("invalidMessage", noRequestText);
                return std::nullopt;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            const int ready = options_.poll(options_.input, std::max(left, std::chrono::milliseconds(1)));
            if (ready < 0 && errno != EINTR) throw BridgeIOError(BridgeIOError::Case::readFailed, errno);
            // A timeout and an interrupted wait both go back to the deadline check at the head of
            // the loop.
            if (ready <= 0) continue;
            const ssize_t count = ::read(options_.input, chunk, sizeof chunk);
            if (count < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                throw BridgeIOError(BridgeIOError::Case::readFailed, errno);
            }
            if (count == 0) {
                // Lets the reader object to a frame cut off by the end of input; request turns its
                // IPCProtocolError into an invalidMessage answer.
                reader.finish();
                return std::nullopt;
            }
            auto frames = reader.push(std::string_view(chunk, static_cast<std::size_t>(count)));
            // Only the first frame is relayed; one request per run.
            if (!frames.empty()) return std::move(frames.front());
        }
    }

    void request(int socket) {
        std::optional<std::string> payload;
        try {
            payload = readRequest();
            if (!payload) return;
            // A frame with a declared length of zero is complete but holds no JSON, so it takes
            // the same path as malformed input.
            if (payload->empty()) throw IPCProtocolError::malformedJSON();
        } catch (const IPCProtocolError& error) {
            // No payload is passed along, since there may be none to take a request id from; the
            // failures after validation pass it so the extension can match the answer.
            return writeLocal("invalidMessage", protocolText(error));
        } catch (...) {
            return writeLocal("hostUnavailable", closedText);
        }
        std::string line;
        try {
            // Validation sees the browser's own bytes, and nothing is sent to the socket until
            // both it and the parse have succeeded.
            IPCSchema::validateBrowserHostPayload(*payload);
            // One compact line: escaped control characters, no raw line
            // break, whatever layout the browser's JSON had.
            line = parseProtocolJson(*payload).dump();
        } catch (const IPCSchemaError&) {
            return writeLocal("invalidSchema", schemaText, &*payload);
        } catch (const IPCProtocolError& error) {
            return writeLocal("invalidMessage", protocolText(error), &*payload);
        } catch (...) {
            return writeLocal("invalidMessage", "Native message is invalid.", &*payload);
        }
        // The newline ends the request for the line-based protocol, so it is added after dump and
        // is the only raw one in the line.
        line.push_back('\n');
        std::size_t replies = 0;
        try {
            // Half-closing after the write tells the application that no more requests follow,
            // while the direction for replies stays open.
            BridgeClient::writeAll(socket, line);
            ::shutdown(socket, SHUT_WR);
            BridgeClient::ReplyReading reading{options_.clock, options_.poll, options_.replyWindow,
                                               options_.quietPeriod, BridgeLimits::maxReplies};
            const auto end = BridgeClient::readReplies(
                socket, reading,
                [&](std::string_view reply) {
                    // Replies are written at once, not collected. If a 65th line arrives, 64
                    // frames have already gone out and the closedText error follows them.
                    NativeFrame::writeAll(options_.output, NativeFrame::encode(reply));
                },
                replies);
            // The extension waits for an answer: a silent application gets
            // one from us rather than none.
            if (end == BridgeClient::ReplyEnd::windowExpired && replies == 0)
                writeLocal("hostUnavailable", noAnswerText, &*payload);
        } catch (const IPCProtocolError& error) {
            writeLocal("invalidMessage", protocolText(error));
        } catch (...) {
            writeLocal("hostUnavailable", closedText);
        }
    }

    void writeLocal(std::string_view code, std::string_view message, const std::string* request = nullptr) {
        try {
            const OutboundMessage reply{OutboundMessage::Error{"", std::string(code), std::string(message)}};
            std::string encoded;
            // With a request the answer repeats its id and protocol version. That makes the size
            // depend on the browser's input, which is why the encoded text is measured before it
            // is framed.
            if (request) {
                const InboundMetadata metadata = MessageCodec::inboundMetadata(*request);
                encoded = MessageCodec::encodeCorrelatedOutbound(reply, metadata.requestId, metadata.protocolVersion);
            } else {
                encoded = MessageCodec::encodeOutbound(reply);
            }
            if (static_cast<std::int64_t>(encoded.size()) > BridgeLimits::maxMessageBytes) return;
            NativeFrame::writeAll(options_.output, NativeFrame::encode(encoded));
        } catch (...) {
            // Nothing else can reach the browser.
        }
    }

    // Reads and drops what the browser still sends, until it closes the
    // stream or the request window ends.
    void drainInput() {
        const auto deadline = options_.clock->now() + options_.requestWindow;
        char chunk[BridgeLimits::readChunkBytes];
        while (options_.clock->now() < deadline) {
            // The clock is read again after the loop's test, so the difference can be zero or
            // negative. The floor of 1 ms matters because poll takes a negative timeout as a wait
            // without end.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - options_.clock->now());
            const int ready = options_.poll(options_.input, std::max(left, std::chrono::milliseconds(1)));
            if (ready < 0 && errno != EINTR) return;
            if (ready <= 0) continue;
            const ssize_t count = ::read(options_.input, chunk, sizeof chunk);
            // Ends without a report on a real read error, as the answer has already been written.
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
    }

    const TavroHostOptions& options_;
};

}  // namespace

TavroHostOptions TavroHost::installed() {
    TavroHostOptions options;
    if (const auto folder = BridgeSockets::folder(std::getenv("XDG_RUNTIME_DIR")))
        options.socketPath = *folder / BridgeSockets::hostSocketName;
    options.applicationPath = BridgeClient::expectedApplicationPath();
    // Copies the path into the function, so it stays valid when the options are moved or copied.
    // applicationPath must therefore be set before this line. An empty path launches nothing.
    options.launchApplication = [program = options.applicationPath] {
        if (!program.empty()) launch(program);
    };
    options.clock = std::make_shared<SteadyClock>();
    options.poll = systemPoller();
    options.sleep = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); };
    return options;
}

void TavroHost::run(const TavroHostOptions& options) noexcept {
    try {
        Session(options).run();
    } catch (...) {
        // Exit quietly: a failure here has no channel left to report on.
    }
}

bool TavroHost::launch(const fs::path& program) { return startDetached(program); }

}  // namespace tavro
