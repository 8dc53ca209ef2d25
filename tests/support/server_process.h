#pragma once
// A local server program started by a test (nginx, tinyproxy, microsocks):
// a child in its own process group that never outlives the test program.
//
// The child asks the kernel for SIGKILL when the thread that forked it ends
// (PR_SET_PDEATHSIG), and that thread is one this object owns, waiting for
// the child until it is stopped. So a server ends with its holder, whichever
// thread made the holder, and also when the test program is killed outright
// (`kill -9`, a crash, a time-out), where no destructor or handler runs.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavro::testkit {

struct ListenAddress {
    std::string host;  // IPv4, such as "127.0.0.1"
    int port = 0;
};

class ServerProcess {
public:
    ServerProcess();
    // Starts `argv[0]` (a path, or a name looked up on PATH) directly, with
    // standard input from the null device and standard output and error
    // appended to `logFile`. Throws std::system_error when it cannot start.
    ServerProcess(const std::vector<std::string>& argv, const std::filesystem::path& logFile);
    ~ServerProcess();
    ServerProcess(ServerProcess&& other) noexcept;
    ServerProcess& operator=(ServerProcess&& other) noexcept;

    pid_t pid() const;
    // Started and not yet ended.
    bool running() const;
    // Waits until the process itself listens on every address. False when it
    // ends first (another process took a port, say) or `timeout` passes.
    bool waitUntilListening(const std::vector<ListenAddress>& addresses,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // TERM to its group, KILL after a grace; always reaps.
    void stop();

private:
    struct Holder;
    std::unique_ptr<Holder> holder_;
};

// How to start a server that listens on ports chosen at start.
struct ServerLaunch {
    int portCount = 1;
    // Every port is listened on at each of these addresses.
    std::vector<std::string> hosts{"127.0.0.1"};
    // Writes the configuration for the ports it is given and returns the
    // command line.
    std::function<std::vector<std::string>(const std::vector<int>& ports)> prepare;
    // Receives the server's standard output and error.
    std::filesystem::path output;
    // Quoted with `output` in the error when the server does not come up.
    std::vector<std::filesystem::path> logs;
};

struct StartedServer {
    ServerProcess process;
    std::vector<int> ports;
};

// Starts the server on free loopback ports and waits until it listens on all
// of them. A port can be taken between choosing and binding it, so a server
// that ends before listening is started again on new ports, a few times.
// Throws std::runtime_error, with the server's logs, when it never comes up.
StartedServer startOnFreePorts(const ServerLaunch& launch);

}  // namespace tavro::testkit
