/*
 * Sends one HTTP request over a new loopback socket and parses the complete answer. data() checks
 * the address, builds the request text, lets exchange() carry it and then splits the answer into
 * status, headers and body. Nothing is kept between calls. The stop token is checked once at the
 * start, so a stop requested later does not interrupt an exchange already under way.
 */
#include "tests/support/dash_loopback_http_client.h"

#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/util/cancellation.h"

namespace tavro::testing {
namespace {

// HTTP/1.0 with "Connection: close": the body is everything after the head
// until the server closes, with no chunked coding to undo.
std::string exchange(int port, const std::string& request) {
    // The descriptor is a plain int with no owner, so each exit after this point has to close it,
    // including those that throw.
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
    for (std::size_t sent = 0; sent < request.size();) {
        // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the server into an error return instead of a SIGPIPE that would end the test
        // program.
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
        if (n == 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}

}  // namespace

HTTPResponse DashLoopbackHTTPClient::data(const HTTPRequest& request, std::stop_token token) {
    throwIfCancelled(token);
    const Url& url = request.url;
    if (url.lowercasedScheme() != "http" || url.lowercasedHost() != "127.0.0.1" || !url.port) {
        throw std::runtime_error("loopback client: only http://127.0.0.1:<port> is served");
    }
    // An empty path must become "/", as the request line needs one. A GET for path /a with query
    // x=1 starts "GET /a?x=1 HTTP/1.0".
    std::string head = request.method + " " + (url.path.empty() ? "/" : url.path) + (url.query ? "?" + *url.query : "") +
                       " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
    if (request.range) head += "Range: " + rangeHeaderValue(*request.range) + "\r\n";
    const std::string answer = exchange(*url.port, head + "\r\n");

    const std::size_t headEnd = answer.find("\r\n\r\n");
    const std::size_t space = answer.find(' ');
    if (headEnd == std::string::npos || space == std::string::npos || space > headEnd) {
        throw std::runtime_error("loopback client: malformed answer");
    }
    HTTPResponse response;
    // In "HTTP/1.1 206 Partial Content" the first space is at 8, so the three characters from 9
    // give 206.
    response.status = std::stoi(answer.substr(space + 1, 3));
    std::size_t line = answer.find("\r\n") + 2;
    // The last header's line break is the one at headEnd, so the step after it moves past headEnd
    // and ends the loop. An answer without headers starts past it already.
    while (line < headEnd) {
        const std::size_t end = answer.find("\r\n", line);
        const std::string field = answer.substr(line, end - line);
        const std::size_t colon = field.find(':');
        if (colon != std::string::npos) {
            std::string value = field.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            response.headers.emplace(field.substr(0, colon), value);
        }
        line = end + 2;
    }
    response.data = answer.substr(headEnd + 4);
    // This is the length the server declared, not the size of the body received.
    if (const auto length = headerValue(response.headers, "Content-Length")) response.contentLength = std::stoll(*length);
    return response;
}

}  // namespace tavro::testing
