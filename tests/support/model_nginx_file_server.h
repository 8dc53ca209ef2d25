#pragma once
// A real nginx serving one folder on a free loopback port, for tests that need
// an external tool (yt-dlp, ffmpeg) to fetch a local file. Started by the
// test, stopped and reaped by the destructor.

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tavro::testing {

class ModelNginxFileServer {
public:
    // Serves `root`; throws std::runtime_error when nginx does not come up.
    explicit ModelNginxFileServer(const std::filesystem::path& root);
    ~ModelNginxFileServer();
    ModelNginxFileServer(const ModelNginxFileServer&) = delete;
    ModelNginxFileServer& operator=(const ModelNginxFileServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& name) const;

private:
    void stop();

    std::filesystem::path state_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Runs a program directly (no shell) with its output sent to `logFile`;
// returns its exit status, or -1 when it could not be started or was killed.
int runModelTestProgram(const std::vector<std::string>& argv, const std::filesystem::path& logFile);

}  // namespace tavro::testing
