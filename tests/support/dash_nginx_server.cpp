/*
 * Runs a private nginx process and gives tests its address and its log. The constructor takes a
 * port the kernel reports as free, writes a configuration for it into the temporary folder, spawns
 * nginx and polls until a connection is accepted; if none is, it tries again with another port.
 * `pid_` stays negative until a server has answered, so it drives both the retry loop and the
 * final throw. The destructor stops the process before the folder holding its logs is destroyed.
 */
#include "tests/support/dash_nginx_server.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavro::testing {
namespace {

constexpr const char* nginxPath = "/usr/sbin/nginx";

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before the number is returned, so another process can still take the port before nginx
// binds it; the constructor's retries cover that.
int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("no free loopback port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

// A readiness probe: it connects and hangs up without sending a request. Any failure counts as
// "not yet".
bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address = loopback(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

DashNginxServer::DashNginxServer(const std::filesystem::path& root) {
    const auto dir = state_.path();
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        port_ = freeLoopbackPort();
        const auto conf = dir / "nginx.conf";
        {
            // The inner scope closes the stream, so the configuration is flushed to disk before
            // nginx is spawned to read it.
            std::ofstream out(conf);
            // With no daemon and no master, the spawned process is itself the server, so its pid
            // is the right one to signal and wait for. Logs and temporary paths all point into the
            // test's own folder.
            out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                << "pid " << (dir / "nginx.pid").string() << ";\n"
                << "error_log " << (dir / "error.log").string() << " warn;\n"
                << "events { worker_connections 64; }\n"
                << "http {\n"
                << "  access_log " << (dir / "access.log").string() << ";\n"
                << "  client_body_temp_path " << (dir / "body").string() << ";\n"
                << "  proxy_temp_path " << (dir / "proxy").string() << ";\n"
                << "  fastcgi_temp_path " << (dir / "fastcgi").string() << ";\n"
                << "  uwsgi_temp_path " << (dir / "uwsgi").string() << ";\n"
                << "  scgi_temp_path " << (dir / "scgi").string() << ";\n"
                << "  types { application/dash+xml mpd; video/mp4 mp4 m4s; }\n"
                << "  default_type application/octet-stream;\n"
                << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
                << "    root " << root.string() << ";\n"
                << "    location /expired/ { return 403; }\n  }\n}\n";
        }
        const std::string confPath = conf.string();
        const std::string prefix = dir.string() + "/";
        const std::string errorLog = (dir / "startup.log").string();
        std::vector<std::string> argv = {nginxPath, "-p", prefix, "-c", confPath, "-e", errorLog};
        std::vector<char*> args;
        // `args` points into the strings of `argv`, so `argv` must stay unchanged until the spawn;
        // the list has to end with a null pointer.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, nginxPath, &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start nginx");
        // Up to 100 probes 50 ms apart give each attempt about five seconds.
        for (int i = 0; i < 100; ++i) {
            if (accepts(port_)) {
                pid_ = pid;
                break;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) break;  // lost the port race
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    if (pid_ < 0) throw std::runtime_error("nginx did not start");
}

DashNginxServer::~DashNginxServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waiting reaps the child and ensures nginx has gone before `state_` is destroyed, which
        // happens after this body.
        waitpid(pid_, nullptr, 0);
    }
}

std::string DashNginxServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

std::string DashNginxServer::accessLog() const {
    std::ifstream in(state_.path() / "access.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tavro::testing
