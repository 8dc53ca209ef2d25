// A peer for the socket tests: connects to the Unix socket named by its
// argument, says one byte and stays connected until the other end closes.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof(address.sun_path)) return 2;
    std::strcpy(address.sun_path, argv[1]);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 1;
    if (::write(fd, "x", 1) != 1) return 1;
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    return 0;
}
