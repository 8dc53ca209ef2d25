#pragma once
// Who is at the other end of a connected Unix stream socket, and which
// program a process runs.
//
// A process identifier names a process only while that process exists: once
// it exits the number can be handed to another. The executable is therefore
// read while a process file descriptor (pidfd) holds the process, and only
// counted when that same process is still alive after the read. A socket's
// peer is pinned by the kernel itself where it can hand out the peer's pidfd
// (SO_PEERPIDFD); elsewhere the pidfd is opened right after the credentials
// are read.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tavro {

// What the kernel recorded when the peer connected (SO_PEERCRED).
struct PeerCredentials {
    std::uint32_t userID = 0;   // effective user
    std::uint32_t groupID = 0;  // effective group
    std::int32_t processID = 0;  // 0 when the peer lives in another PID namespace

    bool operator==(const PeerCredentials&) const = default;
};

struct PeerProcess {
    PeerCredentials credentials;
    // As processExecutablePath() answers, for the peer process itself.
    std::optional<std::string> executablePath;

    bool operator==(const PeerProcess&) const = default;
};

// Throws std::system_error carrying errno when the socket has no peer
// credentials (EBADF, ENOTSOCK, ENOTCONN and the like).
PeerCredentials readPeerCredentials(int socketFD);

// The credentials and the executable of the socket's peer. Throws as
// readPeerCredentials(); a missing executable is an absent path, not an error.
PeerProcess readPeerProcess(int socketFD);

// The path the kernel gives for the process's executable (/proc/PID/exe), as
// it stands, links not resolved. Absent for a process identifier of 0 or
// below, a process that is gone or cannot be inspected, a process that
// changed while it was read, a path that is not valid UTF-8 or holds a NUL,
// and an executable that was deleted or replaced since it started (the
// kernel marks those " (deleted)": the file at that path is no longer the
// program that runs).
std::optional<std::string> processExecutablePath(std::int32_t processID);

}  // namespace tavro
