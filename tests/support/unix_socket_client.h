#pragma once
// A test's own client end of a local (Unix stream) socket: connecting,
// sending whole, and reading what the server sends until it ends the
// connection.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavro::testkit {

// A connected socket that the caller closes, or -1 with errno set. A
// blocking connect waits while the listener's queue is full; a
// non-blocking one fails at once then (EAGAIN), and that client never got
// in.
int connectUnixSocket(const std::filesystem::path& path, bool nonBlocking = false);

// Sends all of `bytes`, never raising SIGPIPE; stops quietly when the
// server is gone.
void sendAll(int fd, std::string_view bytes);

// Everything the server sends until it ends the connection, with "<open>"
// after it when the connection is still open once `limit` has passed.
std::string readUntilClosed(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tavro::testkit
