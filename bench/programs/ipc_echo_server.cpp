// The peer of the request server's load race: a minimal JSON-lines server
// on the same kind of socket (a Unix stream socket, one thread per
// connection, blocking reads and MSG_NOSIGNAL writes), which answers each
// line with the line itself, or, given `--replies FILE`, with the recorded
// reply line for the request's type (a line of FILE per type: the first
// answers "hello", the second everything else), so that it moves exactly
// the bytes our server moves. It decodes nothing and checks nothing.
// Prints "ready" once it listens; serves until SIGTERM or SIGINT.
//
//   ipc_echo_server --socket PATH [--replies FILE]

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>
#include "bench/programs/own_peak.h"

namespace {

std::string helloReply;
std::string otherReply;
bool sized = false;

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void serve(int fd) {
    std::string pending;
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer.data(), static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            const std::string_view line(pending.data() + start, end - start);
            start = end + 1;
            if (line.empty()) continue;
            bool ok;
            if (sized) {
                const std::string& reply =
                    line.find("\"type\":\"hello\"") != std::string_view::npos ? helloReply : otherReply;
                ok = writeAll(fd, reply.data(), reply.size());
            } else {
                std::string reply(line);
                reply.push_back('\n');
                ok = writeAll(fd, reply.data(), reply.size());
            }
            if (!ok) {
                ::close(fd);
                return;
            }
        }
        pending.erase(0, start);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--socket") socket = argv[i + 1];
        if (std::string(argv[i]) == "--replies") {
            std::ifstream in(argv[i + 1]);
            std::getline(in, helloReply);
            std::getline(in, otherReply);
            helloReply.push_back('\n');
            otherReply.push_back('\n');
            sized = true;
        }
    }
    if (socket.empty()) return 64;

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ::unlink(socket.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 128) != 0)
        return 1;
    std::thread acceptor([listener] {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            std::thread(serve, fd).detach();
        }
    });
    std::cout << "ready" << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    ::shutdown(listener, SHUT_RDWR);
    acceptor.join();
    ::unlink(socket.c_str());
    return 0;
}
