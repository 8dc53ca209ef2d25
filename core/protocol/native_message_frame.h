#pragma once
// Browser native-messaging frames: a 4-byte little-endian payload length, then
// the payload (UTF-8 JSON). The host reads the browser's request from standard
// input and answers in frames on standard output; the application also uses
// writeAll for whole lines on its sockets.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// The descriptor calls the frame helpers make. Production uses the POSIX
// calls; tests substitute short reads, interruptions and dead descriptors.
class DescriptorIo {
public:
    virtual ~DescriptorIo() = default;
    virtual ssize_t read(int fd, void* buffer, std::size_t count) const = 0;
    virtual ssize_t write(int fd, const void* buffer, std::size_t count) const = 0;
};

class PosixDescriptorIo final : public DescriptorIo {
public:
    ssize_t read(int fd, void* buffer, std::size_t count) const override;
    ssize_t write(int fd, const void* buffer, std::size_t count) const override;
};

// The stateless production instance.
const DescriptorIo& posixDescriptorIo();

namespace NativeFrame {

// The largest payload the browsers send or accept from a host.
inline constexpr std::size_t chromeMaxPayloadBytes = 1'048'576;
inline constexpr std::size_t headerBytes = 4;

// A failed write; carries the POSIX error number (EIO when the descriptor
// accepted no bytes).
class IOError : public std::exception {
public:
    explicit IOError(int code) : code_(code) {}
    int code() const { return code_; }
    const char* what() const noexcept override { return "native message I/O failed"; }
    bool operator==(const IOError& other) const { return code_ == other.code_; }

private:
    int code_;
};

// Why read() gave no payload. The browser gets the same answer for all of
// them (none); the host logs the cause.
enum class ReadFailure {
    endOfInput,    // the input ended before a length was complete
    truncated,     // the input ended inside the payload
    readError,     // read() failed with an error other than EINTR
    emptyFrame,    // a length of 0
    oversized,     // a length above chromeMaxPayloadBytes
};

std::string_view rawValue(ReadFailure failure);

// The frame of a payload. Throws std::length_error for payloads whose length
// does not fit in 32 bits.
std::string encode(std::string_view payload);

// Writes every byte with blocking writes, retrying EINTR; throws IOError.
// Bytes written before a failure stay written.
void writeAll(int fd, std::string_view bytes, const DescriptorIo& io = posixDescriptorIo());

// writeAll of encode(payload).
void write(std::string_view payload, int fd, const DescriptorIo& io = posixDescriptorIo());

// Reads one frame with blocking reads, retrying EINTR. Absent on end of input,
// a read error, or a length of 0 or above chromeMaxPayloadBytes; a refused
// payload is left unread. `failure`, when given, receives the cause.
std::optional<std::string> read(int fd, ReadFailure* failure = nullptr,
                                 const DescriptorIo& io = posixDescriptorIo());

// Splits frames out of bytes that arrive in arbitrary pieces. A length above
// maxPayloadBytes is fatal: the reader drops what it holds, stays failed and
// returns nothing from then on, and its owner closes the stream. Bytes after a
// refused length are never read as frames, since they are payload the peer
// chose. One thread at a time.
class Reader {
public:
    static constexpr std::size_t maxPayloadBytes = chromeMaxPayloadBytes;

    Reader() = default;

    // The payloads completed by these bytes, in arrival order.
    std::vector<std::string> push(std::string_view bytes);

    bool failed() const { return failed_; }
    // Bytes of an incomplete frame held for the next push.
    std::size_t bufferedBytes() const { return buffer_.size(); }

private:
    std::string buffer_;
    bool failed_ = false;
};

}  // namespace NativeFrame
}  // namespace tavro
