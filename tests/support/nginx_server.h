#pragma once
// A real nginx on loopback for HTTP tests, with a generated configuration in
// a temporary folder: static files (with ranges) from a document root, an
// optional TLS listener, and whatever locations a test adds.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/server_process.h"

namespace tavro::testing {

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
    // Extra directives inside the server block (locations, mostly);
    // "{{port}}" and "{{tlsPort}}" stand for the ports chosen at start.
    std::string serverConfig;
};

class NginxServer {
public:
    explicit NginxServer(NginxOptions options = {});
    ~NginxServer();

    int port() const { return port_; }
    std::optional<int> tlsPort() const { return tlsPort_; }
    std::string url(const std::string& path, const std::string& address = "127.0.0.1") const;
    std::string tlsURL(const std::string& path, const std::string& address = "127.0.0.1") const;
    const std::filesystem::path& documentRoot() const { return documentRoot_; }
    const std::optional<TestCertificates>& certificates() const { return certificates_; }
    // Access log lines "connection requests method uri status".
    std::string accessLog() const;

private:
    TempFolder folder_{"tavro-nginx"};
    std::filesystem::path documentRoot_;
    std::optional<TestCertificates> certificates_;
    int port_ = 0;
    std::optional<int> tlsPort_;
    ServerProcess process_;
};

}  // namespace tavro::testing
