#pragma once
// Local servers for the extractor's end-to-end tests, each started by the
// test on a free loopback port and stopped with it: an nginx serving a page
// folder with one cookie-gated location, and a tinyproxy that asks for Basic
// authentication. Their access logs show what the tool sent.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/hls_tool_run.h"

namespace tavro::testing {

class ExtractServerProcess {
public:
    ExtractServerProcess() = default;
    ~ExtractServerProcess();
    ExtractServerProcess(const ExtractServerProcess&) = delete;
    ExtractServerProcess& operator=(const ExtractServerProcess&) = delete;

    // Starts argv and waits until `port` accepts connections; throws
    // std::runtime_error when it does not come up.
    void start(const std::vector<std::string>& argv, int port, const std::filesystem::path& logFile);
    void stop();

private:
    pid_t pid_ = -1;
};

int extractFreeLoopbackPort();

class ExtractNginxServer {
public:
    // Serves `root`; "/gated/" answers 403 unless the request carries the
    // cookie session=`gateCookieValue`.
    ExtractNginxServer(const std::filesystem::path& root, const std::string& gateCookieValue);

    std::string url(const std::string& path) const;  // path without leading slash
    int port() const { return port_; }
    std::string accessLog() const;

private:
    HlsTempFolder state_;
    int port_ = 0;
    ExtractServerProcess process_;
};

class ExtractTinyproxy {
public:
    ExtractTinyproxy(const std::string& user, const std::string& password);

    int port() const { return port_; }
    std::string log() const;

private:
    HlsTempFolder state_;
    int port_ = 0;
    ExtractServerProcess process_;
};

}  // namespace tavro::testing
