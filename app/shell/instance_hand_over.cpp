/*
 * Delivers a command line to the running instance over a Unix stream socket and waits for its
 * answer. Both entry points encode the message first, so one that breaks the limits fails before a
 * connection is tried. They then go through connectToInstance, writeAll and readLine, and differ
 * in how they end their input, time the reply and judge it. The socket is non-blocking, and
 * waiting for it is done in poll against an absolute deadline, so retries and partial transfers
 * don't extend the time allowed. Failures leave as SingleInstanceError.
 */
#include "app/shell/instance_hand_over.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "app/shell/hand_over_message.h"
#include "app/shell/instance_lock.h"
#include "core/platform/file_descriptor.h"
#include "core/platform/peer_credentials.h"

namespace tavro {

namespace {

using Clock = std::chrono::steady_clock;
using C = SingleInstanceError::Case;

// Clamped at 0 because poll takes a negative timeout as "wait forever". With 0 it still reports a
// socket that is ready at that moment.
int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A connected socket, or nothing while nobody listens yet.
std::optional<FileDescriptor> connectOnce(const sockaddr_un& address) {
    // Each try opens a new socket, so a failed connect leaves no state behind for the next one.
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) throw SingleInstanceError(C::notAnswering, std::strerror(errno));
    // Non-blocking, so a listener whose queue is full is tried again rather
    // than waited on past the deadline.
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR) continue;
        // These three can pass while the instance starts or is busy: no socket file yet, a file
        // nobody listens on, or a full queue. Other errors would not go away by waiting, so they
        // end the attempt at once.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return std::nullopt;
        throw SingleInstanceError(C::notAnswering, std::strerror(errno));
    }
    return fd;
}

// Sends all the bytes or throws. The deadline is a point in time, so the timeout is worked out
// again on each round, and an interrupted poll doesn't start the wait afresh.
void writeAll(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, remainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) throw SingleInstanceError(C::notAnswering, "the arguments were not taken in time");
        // MSG_NOSIGNAL makes a closed peer show up as an EPIPE error here; otherwise SIGPIPE would
        // by default end the process. send may take only part of the bytes, and the loop continues
        // with what is left.
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw SingleInstanceError(C::notAnswering, std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Reads until `enough` holds for what came, the peer closes or the
// deadline passes.
template <class Enough>
std::string readUntil(int fd, Clock::time_point deadline, Enough enough) {
    std::string reply;
    char buffer[4096];
    // The test runs only between reads, so the result can hold bytes beyond what was asked for, up
    // to one buffer less one byte.
    while (!enough(reply)) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, remainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) throw SingleInstanceError(C::notAnswering, "no answer in time");
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw SingleInstanceError(C::notAnswering, std::strerror(errno));
        }
        // End of input is not an error here: what came so far is returned, possibly nothing, and
        // the caller decides whether it is a complete answer.
        if (got == 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    return reply;
}

// The size bound stops a peer that never sends a newline from growing the string without end. The
// result may therefore lack a newline, and callers must look for it before cutting the line.
std::string readLine(int fd, Clock::time_point deadline) {
    return readUntil(fd, deadline, [](const std::string& bytes) {
        return bytes.find('\n') != std::string::npos || bytes.size() >= HandOverLimits::maximumReplyBytes;
    });
}

// A connection to the running instance, checked to be this user's.
FileDescriptor connectToInstance(const std::filesystem::path& socket, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // A path that just fills sun_path is refused too, as the terminating zero copied below needs a
    // byte. On Linux the array has 108 bytes, so 107 is the longest path.
    if (path.size() >= sizeof address.sun_path) throw SingleInstanceError(C::socketPathTooLong, path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    std::optional<FileDescriptor> connected;
    while (!(connected = connectOnce(address))) {
        // Gives up when the next pause would reach the deadline instead of sleeping through it.
        // With the default 10 s and a 50 ms pause, no new try begins after about 9.95 s. The first
        // try is made even with a wait of zero.
        if (Clock::now() + HandOverTiming::retryPause >= deadline) {
            throw SingleInstanceError(C::notAnswering, "nothing listens on " + path);
        }
        std::this_thread::sleep_for(HandOverTiming::retryPause);
    }
    try {
        // Checked before the caller has written anything, so the arguments don't reach another
        // user's process. The error thrown here is not a std::system_error and passes the handler
        // below, which only translates a failed credentials query.
        if (readPeerCredentials(connected->get()).userID != static_cast<std::uint32_t>(::geteuid())) {
            throw SingleInstanceError(C::notAnswering, "another user listens on " + path);
        }
    } catch (const std::system_error& error) {
        throw SingleInstanceError(C::notAnswering, error.what());
    }
    return std::move(*connected);
}

}  // namespace

HandOverReply InstanceHandOver::send(const std::filesystem::path& socket, const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds wait) {
    const auto line = HandOverMessage::encode(arguments);
    if (!line) throw SingleInstanceError(C::notAnswering, "too many or too long arguments");
    // One deadline covers connecting, sending and the answer together.
    const auto deadline = Clock::now() + wait;
    const FileDescriptor connected = connectToInstance(socket, deadline);
    // The shutdown after this closes only the sending side: the instance sees the end of the
    // input, and the answer can still be read.
    writeAll(connected.get(), *line, deadline);
    ::shutdown(connected.get(), SHUT_WR);
    const std::string reply = readLine(connected.get(), deadline);
    if (reply == HandOverMessage::acknowledgement) return HandOverReply{};
    const auto newline = reply.find('\n');
    if (newline != std::string::npos) {
        // Only a non-zero status counts as a refusal. A well-formed reply with status 0 is not the
        // acknowledgement, so it ends in the exception below.
        if (auto refusal = HandOverMessage::decodeReply(std::string_view(reply).substr(0, newline));
            refusal && refusal->exitStatus != 0)
            return std::move(*refusal);
    }
    throw SingleInstanceError(C::notAnswering, "the running instance did not take the arguments");
}

HandOverReply InstanceHandOver::sendAction(const std::filesystem::path& socket,
                                           const std::vector<std::string>& arguments, std::chrono::milliseconds wait,
                                           std::chrono::milliseconds replyWait) {
    const auto line = HandOverMessage::encodeAction(arguments);
    if (!line) throw SingleInstanceError(C::notAnswering, "too many or too long arguments");
    const auto deadline = Clock::now() + wait;
    const FileDescriptor connected = connectToInstance(socket, deadline);
    // No half-close here: the instance would take the end of input for the
    // end of the connection before its reply is ready.
    writeAll(connected.get(), *line, deadline);
    // The reply's time starts only now, after the line is sent, so a slow connect doesn't shorten
    // it. With the defaults the whole call can take about 190 s.
    const std::string reply = readLine(connected.get(), Clock::now() + replyWait);
    const auto newline = reply.find('\n');
    if (newline == std::string::npos) {
        throw SingleInstanceError(C::notAnswering, "the running instance did not answer the action");
    }
    // Unlike in send(), a status of 0 is a normal result here and is returned like the others.
    auto decoded = HandOverMessage::decodeReply(std::string_view(reply).substr(0, newline));
    if (!decoded) throw SingleInstanceError(C::notAnswering, "the running instance answered the action unreadably");
    return std::move(*decoded);
}

}  // namespace tavro
