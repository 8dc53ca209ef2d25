/*
 * Runs tinyproxy or microsocks on a free loopback port for as long as the object lives. Each
 * constructor gives startOnFreePorts a callback that turns the chosen port into a command line,
 * then takes over the returned process and port.
 */
#include "tests/support/proxy_servers.h"

#include <vector>

#include "tests/support/file_contents.h"

namespace tavro::testkit {

TinyproxyServer::TinyproxyServer(std::optional<ProxyLogin> login) {
    const auto root = folder_.path();
    const auto logFile = root / "tinyproxy.log";
    // Called again with a new port when a server ends before it listens, so the config file is
    // rewritten on each attempt and names the port being tried.
    const auto prepare = [&](const std::vector<int>& ports) {
        std::string config =
            "Port " + std::to_string(ports[0]) + "\n"
            "Listen 127.0.0.1\n"
            "Timeout 60\n"
            "MaxClients 32\n"
            "Allow 127.0.0.1\n"
            "LogLevel Info\n"
            "LogFile \"" + logFile.string() + "\"\n";
        if (login) config += "BasicAuth " + login->user + " " + login->password + "\n";
        writeFile(root / "tinyproxy.conf", config);
        return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", (root / "tinyproxy.conf").string()};
    };
    // The log file is handed over too, so that its text ends up in the exception when the start
    // fails.
    StartedServer started = startOnFreePorts({1, {"127.0.0.1"}, prepare, root / "tinyproxy.out", {logFile}});
    process_ = std::move(started.process);
    port_ = started.ports[0];
}

// Stopped here while folder_ still exists, because the server keeps its log in it.
TinyproxyServer::~TinyproxyServer() { process_.stop(); }

std::string TinyproxyServer::log() const { return readFile(folder_.path() / "tinyproxy.log"); }

MicrosocksServer::MicrosocksServer(std::optional<ProxyLogin> login) {
    const auto prepare = [&](const std::vector<int>& ports) {
        std::vector<std::string> argv{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(ports[0])};
        if (login) argv.insert(argv.end(), {"-u", login->user, "-P", login->password});
        return argv;
    };
    StartedServer started = startOnFreePorts({1, {"127.0.0.1"}, prepare, folder_.path() / "microsocks.out", {}});
    process_ = std::move(started.process);
    port_ = started.ports[0];
}

MicrosocksServer::~MicrosocksServer() { process_.stop(); }

}  // namespace tavro::testkit
