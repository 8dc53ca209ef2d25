#pragma once
// A real nginx serving a folder on a free loopback port, for the HLS tests.
// It runs in the foreground as one process with its configuration, pid file,
// logs and temporary paths in a private folder, and is stopped on
// destruction.

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "tests/support/hls_tool_run.h"

namespace tavro::testing {

class HlsNginxServer {
public:
    // Throws std::runtime_error when nginx does not come up.
    explicit HlsNginxServer(const std::filesystem::path& root);
    ~HlsNginxServer();
    HlsNginxServer(const HlsNginxServer&) = delete;
    HlsNginxServer& operator=(const HlsNginxServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/" + path (no leading slash in `path`).
    std::string url(std::string_view path) const;

private:
    HlsTempFolder state_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace tavro::testing
