#pragma once
// A real nginx on loopback for tests and benchmarks, with a generated
// configuration in a temporary folder: static files (with ranges) from a
// document root, an optional TLS listener, and whatever locations a test
// adds. One process (no master), stopped with the object and never outliving
// the program that started it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/temp_folder.h"

namespace tavro::testkit {

// A throw-away certificate authority and a server certificate it signed for
// 127.0.0.1, 127.0.0.2 and localhost, made with the openssl program.
struct TestCertificates {
    std::filesystem::path caCertificate;
    std::filesystem::path serverCertificate;
    std::filesystem::path serverKey;

    static TestCertificates generate(const std::filesystem::path& folder);
};

struct NginxOptions {
    // Addresses to listen on; every one gets the same ports.
    std::vector<std::string> addresses{"127.0.0.1"};
    bool tls = false;
    // The folder served; empty: a fresh one of the server's own.
    std::filesystem::path root;
    // Content types by file name (html, m3u8, ts, mpd, mp4, m4s, m4a, vtt),
    // for tools that look at them; otherwise application/octet-stream.
    bool mediaTypes = false;
    // Off where every logged request would cost the measurement a write.
    bool accessLog = true;
    // Bodies copied by the kernel, as a production server sends them; a
    // benchmark's choice. Off, limit_rate holds each connection closer to
    // its rate, which tests of parallel connections rely on.
    bool sendfile = false;
    // Extra directives inside the server block (locations, mostly);
    // "{{port}}" and "{{tlsPort}}" stand for the ports chosen at start.
    std::string serverConfig;
};

// One answered request as nginx timed it: seconds since the epoch when its
// first bytes were read and when the answer was handed to the socket, and
// the body bytes sent. Since a small answer sits in socket buffers at once,
// a client that reads slowly shows in when its next request comes.
struct ServedRequest {
    double started = 0;
    double ended = 0;
    std::int64_t bodyBytes = 0;
    std::string uri;
};

// One answered request with the headers that say what was asked for and by
// whom; a header the request did not carry is absent. nginx writes bytes
// outside printable ASCII, and '"' and '\\', as "\\xNN".
struct LoggedRequest {
    long connection = 0;
    std::string method;
    std::string uri;
    int status = 0;
    std::int64_t bodyBytes = 0;
    std::optional<std::string> range;
    std::optional<std::string> ifRange;
    std::optional<std::string> userAgent;
};

class NginxServer {
public:
    // Throws std::runtime_error, with nginx's own words, when it does not
    // come up.
    explicit NginxServer(NginxOptions options = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int port() const { return port_; }
    std::optional<int> tlsPort() const { return tlsPort_; }
    // "http://<address>:<port>" + path, so path starts with "/".
    std::string url(const std::string& path, const std::string& address = "127.0.0.1") const;
    std::string tlsURL(const std::string& path, const std::string& address = "127.0.0.1") const;
    const std::filesystem::path& documentRoot() const { return documentRoot_; }
    const std::optional<TestCertificates>& certificates() const { return certificates_; }
    // Access log lines "connection requests method uri status".
    std::string accessLog() const;
    // nginx writes a request's line once it has answered, so a client can
    // hold the answer before the line is there: the log once it holds
    // `text`, or as it stands after `limit`.
    std::string accessLogHolding(std::string_view text,
                                 std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Every request answered so far, in the order nginx logged them (with
    // the access log on).
    std::vector<ServedRequest> servedRequests() const;
    // The same requests with their Range, If-Range and User-Agent.
    std::vector<LoggedRequest> loggedRequests() const;
    pid_t pid() const { return process_.pid(); }

private:
    TempFolder folder_{"tavro-nginx"};
    std::filesystem::path documentRoot_;
    std::optional<TestCertificates> certificates_;
    int port_ = 0;
    std::optional<int> tlsPort_;
    ServerProcess process_;
};

}  // namespace tavro::testkit
