#pragma once
// What both browser bridges (the native-messaging host and the Safari
// web-extension program) do on their side of the application's socket:
// find the socket, connect, make sure the process behind it is the
// application installed beside the bridge, send one request line, and read
// the reply lines back within fixed time limits.
//
// Time is read from a MonotonicClock and every wait goes through a Poller,
// so tests run the limits on a manual clock instead of waiting them out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/clock.h"

namespace tavro {

namespace BridgeLimits {
inline constexpr std::int64_t maxMessageBytes = 1'048'576;
inline constexpr std::size_t maxReplies = 64;
inline constexpr std::size_t readChunkBytes = 8'192;
// The whole wait for replies, from the moment the request was sent.
inline constexpr std::chrono::seconds replyWindow{120};
// Once a reply came, a pause this long means the application is done.
inline constexpr std::chrono::milliseconds quietPeriod{1'500};
// The wait for a request on standard input.
inline constexpr std::chrono::seconds requestWindow{120};
}  // namespace BridgeLimits

// The socket folder and names the application listens on.
namespace BridgeSockets {
inline constexpr std::string_view hostSocketName = "host.sock";
inline constexpr std::string_view safariSocketName = "safari.sock";
inline constexpr std::string_view applicationProgramName = "Tavro";
// "<XDG_RUNTIME_DIR>/tavro", or absent when the variable is unset or not
// absolute (there is then no socket to reach).
std::optional<std::filesystem::path> folder(const char* runtimeDirectory);
}  // namespace BridgeSockets

class BridgeIOError : public std::exception {
public:
    enum class Case { readFailed, writeFailed, connectionClosed, tooManyReplies };
    BridgeIOError(Case kind, int code = 0) : kind_(kind), code_(code) {}
    Case kind() const { return kind_; }
    int code() const { return code_; }
    const char* what() const noexcept override;

private:
    Case kind_;
    int code_;
};

// Waits until `fd` can be read or `timeout` passes: 1 readable (or ended),
// 0 timed out, -1 failed with errno set. Tests substitute one that moves a
// manual clock on instead of sleeping.
using Poller = std::function<int(int fd, std::chrono::milliseconds timeout)>;
Poller systemPoller();

namespace BridgeClient {

// A connected Unix stream socket (close-on-exec), or -1. A path longer than
// a socket address holds is reached through its folder's descriptor
// ("/proc/self/fd/N/name"), never by changing the working directory.
int connectUnix(const std::filesystem::path& path);

// The application program the bridge talks to: "Tavro" in the folder of
// this program's own executable (read from the kernel, links resolved).
std::filesystem::path expectedApplicationPath();

// Whether the process behind the connected socket runs as this user and
// group and executes exactly `applicationPath` (links resolved). Nothing
// relaxes it.
bool isTrustedPeer(int fd, const std::filesystem::path& applicationPath);

// Writes every byte; EINTR is retried, a write of nothing is
// connectionClosed. No SIGPIPE: sockets are written with MSG_NOSIGNAL,
// anything else is written with SIGPIPE ignored by the caller.
void writeAll(int fd, std::string_view bytes);

enum class ReplyEnd {
    closed,         // the application closed the connection
    quiet,          // no reply for the quiet period after the last one
    windowExpired,  // the reply window ran out
};

struct ReplyReading {
    std::shared_ptr<const MonotonicClock> clock;
    Poller poll;
    std::chrono::nanoseconds window = BridgeLimits::replyWindow;
    // Absent: read until the application closes or the window ends.
    std::optional<std::chrono::nanoseconds> quietPeriod = BridgeLimits::quietPeriod;
    std::size_t maxReplies = BridgeLimits::maxReplies;
};

// Reads newline-ended reply lines from `fd` and hands each complete
// non-empty line to `onLine` as it arrives. Throws BridgeIOError (a read
// failure, a reply past the limit: `onLine` had the ones before) and
// IPCProtocolError (a line over 1 MiB, a partial line at the end).
// `replies` counts the lines handed over.
ReplyEnd readReplies(int fd, const ReplyReading& reading, const std::function<void(std::string_view)>& onLine,
                     std::size_t& replies);

// Reads at most `maxBytes` of `fd` until it ends, within `window`. Absent
// when the window ran out first; throws IPCProtocolError messageTooLarge
// past the bound and BridgeIOError on a read failure.
std::optional<std::string> readAllBounded(int fd, std::int64_t maxBytes, const MonotonicClock& clock,
                                          const Poller& poll, std::chrono::nanoseconds window);

}  // namespace BridgeClient

}  // namespace tavro
