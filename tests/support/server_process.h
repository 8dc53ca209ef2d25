#pragma once
// Local server programs started by a test: a child in its own process group,
// stopped and reaped when the owner goes away, and a temporary folder for
// its generated configuration.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro::testing {

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "tavro-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ServerProcess {
public:
    ServerProcess() = default;
    // Starts `argv[0]` directly (no shell) with output to `logFile`.
    ServerProcess(const std::vector<std::string>& argv, const std::filesystem::path& logFile);
    ~ServerProcess();
    ServerProcess(ServerProcess&& other) noexcept;
    ServerProcess& operator=(ServerProcess&& other) noexcept;

    // TERM, then KILL after a short grace; always reaps.
    void stop();
    bool running() const { return pid_ > 0; }

private:
    int pid_ = -1;
};

// Runs a program to its end (no shell) and returns its exit status.
int runToCompletion(const std::vector<std::string>& argv, const std::filesystem::path& logFile);

// A port that was free on 127.0.0.1 a moment ago.
int freeLoopbackPort();
// True once something accepts TCP connections on host:port.
bool waitForListener(const std::string& host, int port,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);

// A socket that listens but never accepts or answers: connections succeed
// (the kernel queues them) and then nothing ever arrives.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace tavro::testing
