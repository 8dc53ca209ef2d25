#pragma once
// A real nginx serving a folder on a free loopback port for the DASH tests,
// with its own access log (so a test can show that nothing was requested)
// and a location under "/expired/" that answers 403 as a lapsed signed link
// does. Stopped on destruction.

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "tests/support/hls_tool_run.h"

namespace tavro::testing {

class DashNginxServer {
public:
    // Throws std::runtime_error when nginx does not come up.
    explicit DashNginxServer(const std::filesystem::path& root);
    ~DashNginxServer();
    DashNginxServer(const DashNginxServer&) = delete;
    DashNginxServer& operator=(const DashNginxServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/" + path (no leading slash in `path`).
    std::string url(std::string_view path) const;
    // Every request line logged so far.
    std::string accessLog() const;

private:
    HlsTempFolder state_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace tavro::testing
