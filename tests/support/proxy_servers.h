#pragma once
// Real proxies on loopback for HTTP tests: tinyproxy (an HTTP proxy, with
// Basic authentication when asked) and microsocks (SOCKS5, with a user name
// and password when asked).

#include <optional>
#include <string>

#include "tests/support/server_process.h"
#include "tests/support/temp_folder.h"

namespace tavro::testkit {

struct ProxyLogin {
    std::string user;
    std::string password;
};

class TinyproxyServer {
public:
    explicit TinyproxyServer(std::optional<ProxyLogin> login = std::nullopt);
    ~TinyproxyServer();
    int port() const { return port_; }
    pid_t pid() const { return process_.pid(); }
    // What it logged, the requests it passed on among it.
    std::string log() const;

private:
    TempFolder folder_{"tavro-tinyproxy"};
    int port_ = 0;
    ServerProcess process_;
};

class MicrosocksServer {
public:
    explicit MicrosocksServer(std::optional<ProxyLogin> login = std::nullopt);
    ~MicrosocksServer();
    int port() const { return port_; }
    pid_t pid() const { return process_.pid(); }

private:
    TempFolder folder_{"tavro-microsocks"};
    int port_ = 0;
    ServerProcess process_;
};

}  // namespace tavro::testkit
