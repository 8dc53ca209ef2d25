/*
 * Runs nginx as a child process over a given folder, keeping its configuration, logs and temporary
 * files in a private directory under /tmp. The constructor picks a port, writes the configuration,
 * spawns nginx and polls until a connection succeeds. stop() undoes this, both for the destructor
 * and for a start that never began listening. runModelTestProgram uses the same spawn helper but
 * waits for its program to end.
 */
#include "tests/support/model_nginx_file_server.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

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

// Leaves the port at 0 in bind so that the kernel picks a free one, then reads the choice back
// with getsockname. Closing the socket releases the port for the server.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Starts argv[0], looked up in PATH, and returns its pid or -1. The caller must reap the child
// with waitpid.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& logFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order they were added, so stderr joins the log only because stdout
    // was opened on it first.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    // These pointers borrow the strings in argv, which outlive the spawn call; the cast is needed
    // because the interface takes char* but does not modify the text.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

ModelNginxFileServer::ModelNginxFileServer(const std::filesystem::path& root) {
    char pattern[] = "/tmp/tavro-nginx-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    state_ = pattern;
    port_ = freeLoopbackPort();
    // Started as root, nginx serves through unprivileged workers: the served
    // folder (often a fresh 0700 temporary folder) must be readable by them.
    namespace fs = std::filesystem;
    fs::permissions(root, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    const std::string s = state_.string();
    {
        // The inner scope closes the stream, so the whole configuration is on disk before nginx
        // reads it.
        std::ofstream conf(state_ / "nginx.conf");
        // With "daemon off" nginx stays in the spawned process, so pid_ remains the right one to
        // signal and reap.
        conf << "daemon off;\nworker_processes 1;\npid " << s << "/nginx.pid;\nerror_log " << s
             << "/error.log;\nevents {}\nhttp {\n  access_log off;\n"
             << "  client_body_temp_path " << s << "/tmp;\n  proxy_temp_path " << s << "/tmp;\n"
             << "  fastcgi_temp_path " << s << "/tmp;\n  uwsgi_temp_path " << s << "/tmp;\n"
             << "  scgi_temp_path " << s << "/tmp;\n"
             << "  types { video/mp4 mp4; audio/mp4 m4a; text/vtt vtt; }\n"
             << "  server { listen 127.0.0.1:" << port_ << "; root " << root.string() << "; }\n}\n";
    }
    std::filesystem::create_directories(state_ / "tmp");
    pid_ = spawn({"nginx", "-c", s + "/nginx.conf", "-p", s}, state_ / "nginx.out");
    if (pid_ < 0) throw std::runtime_error("nginx could not be started");
    // 100 attempts with 50 ms pauses allow about five seconds for nginx to start listening.
    for (int i = 0; i < 100; ++i) {
        if (accepts(port_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A destructor does not run for an object whose constructor throws, so the child and its
    // folder are cleaned up by hand.
    stop();
    throw std::runtime_error("nginx did not start listening");
}

ModelNginxFileServer::~ModelNginxFileServer() { stop(); }

// Reaps nginx before deleting the folder it writes to. Resetting pid_ and state_ makes a second
// call do nothing.
void ModelNginxFileServer::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::error_code ignored;
    if (!state_.empty()) std::filesystem::remove_all(state_, ignored);
    state_.clear();
}

std::string ModelNginxFileServer::url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

int runModelTestProgram(const std::vector<std::string>& argv, const std::filesystem::path& logFile) {
    const pid_t pid = spawn(argv, logFile);
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tavro::testing
