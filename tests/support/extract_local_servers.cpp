/*
 * Runs real nginx and tinyproxy programs as child processes of a test. Each server's constructor
 * picks a free port, writes a configuration naming it into a private folder, and hands the command
 * line to ExtractServerProcess::start, which returns once the port takes connections. In both
 * classes process_ is declared after state_ and so is destroyed first: the server has stopped
 * before the folder with its configuration and logs is removed. The logs are read from that folder
 * on request.
 */
#include "tests/support/extract_local_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavro::testing {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A completed connect is the sign of readiness. The probe closes its connection without sending a
// byte, so no request is made.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

}  // namespace

// Binding to port 0 lets the kernel choose; getsockname then tells which port it chose. The socket
// is closed before returning because the server has to bind that number itself.
int extractFreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

ExtractServerProcess::~ExtractServerProcess() { stop(); }

void ExtractServerProcess::start(const std::vector<std::string>& argv, int port, const std::filesystem::path& logFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order they were added, so descriptor 1 must already be the log when
    // 2 is made a copy of it. Both streams then share one file, which start quotes when the
    // program exits early.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    // posix_spawn wants pointers to non-const char. The pointers borrow from argv, which outlives
    // the call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error code instead of setting errno. Resetting pid_ makes a later
    // stop do nothing.
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("could not start " + argv[0]);
    }
    // 200 tries with 25 ms between them give the server about 5 seconds to come up.
    for (int i = 0; i < 200; ++i) {
        if (accepts(port)) return;
        int status = 0;
        // WNOHANG returns 0 while the child still runs. Once it returns the pid, the child has
        // been reaped and the number may be given to another process, so it is forgotten before
        // throwing.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error(argv[0] + " exited: " + slurp(logFile));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    stop();
    throw std::runtime_error(argv[0] + " did not come up");
}

void ExtractServerProcess::stop() {
    // With -1, kill would signal every process the user may signal, so an object that holds no
    // child must leave here. This also lets the destructor call stop after an earlier stop.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // The child gets about 2 seconds (100 times 20 ms) to end after SIGTERM. After that SIGKILL,
    // which cannot be caught, ends it, and the blocking waitpid collects it so that no zombie
    // stays behind.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

ExtractNginxServer::ExtractNginxServer(const std::filesystem::path& root, const std::string& gateCookieValue) {
    const auto dir = state_.path();
    port_ = extractFreeLoopbackPort();
    {
        // The inner scope closes the stream, and so flushes the configuration, before nginx is
        // started to read it.
        std::ofstream out(dir / "nginx.conf");
        // With no daemon and no master process, the spawned pid is the server itself, so the
        // signals from stop reach it directly. The pid file, logs and temporary paths all point
        // into the private folder instead of the system defaults.
        out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << (dir / "nginx.pid").string() << ";\n"
            << "error_log " << (dir / "error.log").string() << " warn;\n"
            << "events { worker_connections 64; }\n"
            << "http {\n"
            << "  access_log " << (dir / "access.log").string() << " combined;\n"
            << "  client_body_temp_path " << (dir / "body").string() << ";\n"
            << "  proxy_temp_path " << (dir / "proxy").string() << ";\n"
            << "  fastcgi_temp_path " << (dir / "fastcgi").string() << ";\n"
            << "  uwsgi_temp_path " << (dir / "uwsgi").string() << ";\n"
            << "  scgi_temp_path " << (dir / "scgi").string() << ";\n"
            << "  types { text/html html; video/mp4 mp4; text/vtt vtt; }\n"
            << "  default_type application/octet-stream;\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
            << "    root " << root.string() << ";\n"
            << "    location /gated/ { if ($cookie_session != \"" << gateCookieValue
            << "\") { return 403; } }\n  }\n}\n";
    }
    // The -e option covers the time before nginx has read error_log from its configuration.
    process_.start({"/usr/sbin/nginx", "-c", (dir / "nginx.conf").string(), "-e", (dir / "error.log").string()},
                   port_, dir / "stdout.log");
}

std::string ExtractNginxServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::string ExtractNginxServer::accessLog() const { return slurp(state_.path() / "access.log"); }

ExtractTinyproxy::ExtractTinyproxy(const std::string& user, const std::string& password) {
    const auto dir = state_.path();
    port_ = extractFreeLoopbackPort();
    {
        std::ofstream out(dir / "tinyproxy.conf");
        out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
            << "LogFile \"" << (dir / "tinyproxy.log").string() << "\"\nLogLevel Connect\n"
            << "PidFile \"" << (dir / "tinyproxy.pid").string() << "\"\n"
            << "Allow 127.0.0.1\nBasicAuth " << user << " " << password << "\nDisableViaHeader Yes\n";
    }
    // The -d option keeps tinyproxy in the foreground, so pid_ stays the pid of the running proxy.
    process_.start({"/usr/bin/tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()}, port_,
                   dir / "stdout.log");
}

std::string ExtractTinyproxy::log() const { return slurp(state_.path() / "tinyproxy.log"); }

}  // namespace tavro::testing
