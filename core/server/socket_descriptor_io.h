#pragma once
// The descriptor calls of a connected stream socket: reads with recv(), and
// writes with send() and MSG_NOSIGNAL, so a client that is gone by the time
// its reply is written fails that write with EPIPE instead of ending the
// whole application with SIGPIPE.

#include "core/protocol/native_message_frame.h"

namespace tavro {

class SocketDescriptorIo final : public DescriptorIo {
public:
    ssize_t read(int fd, void* buffer, std::size_t count) const override;
    ssize_t write(int fd, const void* buffer, std::size_t count) const override;
};

// The stateless production instance.
const DescriptorIo& socketDescriptorIo();

}  // namespace tavro
