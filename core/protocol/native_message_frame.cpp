/*
 * Moves payloads over a byte stream as frames: a four-byte little-endian length, then the payload.
 * One side works on a descriptor through DescriptorIo, looping over partial transfers and
 * interrupted calls, while Reader::push() takes chunks of any size and keeps the unfinished tail
 * between calls. The two differ on a zero length: read() refuses it, whereas push() delivers an
 * empty payload.
 */
#include "core/protocol/native_message_frame.h"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <stdexcept>

namespace tavro {

ssize_t PosixDescriptorIo::read(int fd, void* buffer, std::size_t count) const {
    return ::read(fd, buffer, count);
}

ssize_t PosixDescriptorIo::write(int fd, const void* buffer, std::size_t count) const {
    return ::write(fd, buffer, count);
}

const DescriptorIo& posixDescriptorIo() {
    static const PosixDescriptorIo io;
    return io;
}

namespace NativeFrame {
namespace {

// Bytes 2C 01 00 00 give 44 + 256 = 300. Reading through unsigned char keeps bytes of 0x80 and
// above from being sign-extended into the higher positions.
std::uint32_t decodeLength(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

enum class ExactRead { complete, endOfInput, error };

// Fills `buffer` completely; `got` tells how far it came before the input
// ended or failed.
ExactRead readExactly(int fd, char* buffer, std::size_t count, std::size_t& got,
                      const DescriptorIo& io) {
    got = 0;
    while (got < count) {
        // Asks only for the bytes still missing, so nothing of a following frame is consumed. An
        // interrupted call matches no branch below and is repeated.
        const ssize_t n = io.read(fd, buffer + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return ExactRead::endOfInput;
        } else if (errno != EINTR) {
            return ExactRead::error;
        }
    }
    return ExactRead::complete;
}

}  // namespace

std::string_view rawValue(ReadFailure failure) {
    switch (failure) {
        case ReadFailure::endOfInput: return "endOfInput";
        case ReadFailure::truncated: return "truncated";
        case ReadFailure::readError: return "readError";
        case ReadFailure::emptyFrame: return "emptyFrame";
        case ReadFailure::oversized: return "oversized";
    }
    return "readError";
}

std::string encode(std::string_view payload) {
    // The cast below would otherwise wrap, and a payload of 2^32 + 5 bytes would be announced as
    // 5.
    if (payload.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("native message payload exceeds 4 GiB");
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string frame;
    frame.reserve(headerBytes + payload.size());
    frame.push_back(static_cast<char>(n & 0xFF));
    frame.push_back(static_cast<char>((n >> 8) & 0xFF));
    frame.push_back(static_cast<char>((n >> 16) & 0xFF));
    frame.push_back(static_cast<char>((n >> 24) & 0xFF));
    frame.append(payload);
    return frame;
}

void writeAll(int fd, std::string_view bytes, const DescriptorIo& io) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t n = io.write(fd, bytes.data() + offset, bytes.size() - offset);
        if (n > 0) {
            offset += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // A zero return sets no errno, so a fixed error is thrown; retrying instead could loop
            // forever.
            throw IOError(EIO);
        } else if (errno != EINTR) {
            throw IOError(errno);
        }
    }
}

void write(std::string_view payload, int fd, const DescriptorIo& io) {
    // Encoding comes first, so an overlong payload throws before any byte is written.
    writeAll(fd, encode(payload), io);
}

std::optional<std::string> read(int fd, ReadFailure* failure, const DescriptorIo& io) {
    auto fail = [&](ReadFailure cause) -> std::optional<std::string> {
        if (failure) *failure = cause;
        return std::nullopt;
    };
    char header[headerBytes];
    std::size_t got = 0;
    switch (readExactly(fd, header, headerBytes, got, io)) {
        case ExactRead::complete: break;
        case ExactRead::endOfInput: return fail(ReadFailure::endOfInput);
        case ExactRead::error: return fail(ReadFailure::readError);
    }
    const std::uint32_t length = decodeLength(header);
    if (length == 0) return fail(ReadFailure::emptyFrame);
    // Checked before the allocation, so a header cannot demand a buffer of up to 4 GiB. The
    // payload stays unread, and another read() on this descriptor would take its first bytes for a
    // header.
    if (length > chromeMaxPayloadBytes) return fail(ReadFailure::oversized);
    std::string payload(length, '\0');
    switch (readExactly(fd, payload.data(), length, got, io)) {
        case ExactRead::complete: return payload;
        // The header promised `length` bytes, so an end here means a cut frame and not a finished
        // stream.
        case ExactRead::endOfInput: return fail(ReadFailure::truncated);
        case ExactRead::error: return fail(ReadFailure::readError);
    }
    return fail(ReadFailure::readError);
}

std::vector<std::string> Reader::push(std::string_view bytes) {
    std::vector<std::string> payloads;
    if (failed_) return payloads;
    buffer_.append(bytes);
    std::size_t start = 0;
    while (buffer_.size() - start >= headerBytes) {
        const std::uint32_t length = decodeLength(buffer_.data() + start);
        // An oversized length ends the reader for good, since later calls return nothing. Payloads
        // completed earlier in this same call are still returned.
        if (length > maxPayloadBytes) {
            failed_ = true;
            buffer_.clear();
            buffer_.shrink_to_fit();
            return payloads;
        }
        // The frame is incomplete; its header stays buffered and is decoded again on the next
        // call.
        if (buffer_.size() - start - headerBytes < length) break;
        payloads.emplace_back(buffer_, start + headerBytes, length);
        start += headerBytes + length;
    }
    // Removes all consumed frames at once, which avoids shifting the buffer for each one. With 10
    // bytes buffered and a first length of 3, 7 bytes go and 3 wait for the rest of their header.
    buffer_.erase(0, start);
    return payloads;
}

}  // namespace NativeFrame
}  // namespace tavro
