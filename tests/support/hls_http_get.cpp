/*
 * Fetches one URL from a loopback server in a single blocking exchange. hlsHttpGet checks the URL
 * and builds the request, exchange sends it and collects the raw answer until the server closes,
 * and hlsHttpGet then checks the status and cuts off the head. Each call opens and closes its own
 * connection.
 */
#include "tests/support/hls_http_get.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavro::testing {
namespace {

// HTTP/1.0 with "Connection: close", so the body is everything after the
// head until the server closes: no chunked coding to undo.
std::string exchange(int port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    // send may take only part of the data, so the loop goes on from what was accepted.
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
    // that would end the test program.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("send failed");
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[65536];
    while (true) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            close(fd);
            throw std::runtime_error("recv failed");
        }
        // Zero means the server has closed its side, which marks the end of the body.
        if (n == 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}

}  // namespace

std::string hlsHttpGet(const Url& url, const std::optional<HlsByteRange>& range) {
    if (url.lowercasedScheme() != "http" || url.lowercasedHost() != "127.0.0.1" || !url.port) {
        throw std::runtime_error("test fetches stay on the loopback server: " + url.toString());
    }
    std::string request = "GET " + url.path + (url.query ? "?" + *url.query : "") +
                          " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (range) {
        // The end of an HTTP range is inclusive: offset 100 and length 50 ask for bytes=100-149.
        request += "Range: bytes=" + std::to_string(range->offset) + "-" +
                   std::to_string(range->offset + range->length - 1) + "\r\n";
    }
    const std::string answer = exchange(*url.port, request + "\r\n");
    const std::size_t headEnd = answer.find("\r\n\r\n");
    const std::size_t space = answer.find(' ');
    if (headEnd == std::string::npos || space == std::string::npos) {
        throw std::runtime_error("malformed answer from " + url.toString());
    }
    // The status is the three characters after the first space, as in "HTTP/1.1 206 Partial
    // Content".
    const int status = std::stoi(answer.substr(space + 1, 3));
    // A server that ignores the range answers 200 with the whole file. That is refused here, so it
    // cannot pass for the requested piece.
    const int expected = range ? 206 : 200;
    if (status != expected) {
        throw std::runtime_error("status " + std::to_string(status) + " for " + url.toString());
    }
    return answer.substr(headEnd + 4);
}

}  // namespace tavro::testing
