// A client of the local protocol for the socket tests, run as another
// process (copied to expected and unexpected paths, or as another user):
// connects to the socket named by its first argument, writes each further
// argument as one request line, half-closes, and copies every reply line
// to standard output until the server closes. Exit 0 once the connection
// ended, 2 when connecting failed (errno on standard error).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof(address.sun_path)) return 64;
    std::strcpy(address.sun_path, argv[1]);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        std::string line = std::string(argv[i]) + "\n";
        const char* at = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t sent = ::send(fd, at, left, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) break;
            at += sent;
            left -= static_cast<std::size_t>(sent);
        }
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout);
    }
    return 0;
}
