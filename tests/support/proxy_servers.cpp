#include "tests/support/proxy_servers.h"

#include <stdexcept>
#include <vector>

namespace tavro::testing {

TinyproxyServer::TinyproxyServer(std::optional<ProxyLogin> login) {
    port_ = freeLoopbackPort();
    const auto root = folder_.path();
    std::string config =
        "Port " + std::to_string(port_) + "\n"
        "Listen 127.0.0.1\n"
        "Timeout 60\n"
        "MaxClients 32\n"
        "Allow 127.0.0.1\n"
        "LogLevel Info\n"
        "LogFile \"" + (root / "tinyproxy.log").string() + "\"\n";
    if (login) config += "BasicAuth " + login->user + " " + login->password + "\n";
    writeFile(root / "tinyproxy.conf", config);
    process_ = ServerProcess({"/usr/bin/tinyproxy", "-d", "-c", (root / "tinyproxy.conf").string()},
                             root / "tinyproxy.out");
    if (!waitForListener("127.0.0.1", port_)) {
        throw std::runtime_error("tinyproxy did not start: " + readFile(root / "tinyproxy.out") + log());
    }
}

TinyproxyServer::~TinyproxyServer() { process_.stop(); }

std::string TinyproxyServer::log() const { return readFile(folder_.path() / "tinyproxy.log"); }

MicrosocksServer::MicrosocksServer(std::optional<ProxyLogin> login) {
    port_ = freeLoopbackPort();
    std::vector<std::string> argv{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
    if (login) {
        argv.insert(argv.end(), {"-u", login->user, "-P", login->password});
    }
    process_ = ServerProcess(argv, folder_.path() / "microsocks.out");
    if (!waitForListener("127.0.0.1", port_)) throw std::runtime_error("microsocks did not start");
}

MicrosocksServer::~MicrosocksServer() { process_.stop(); }

}  // namespace tavro::testing
