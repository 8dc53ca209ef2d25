#pragma once
// Cuts a stream of bytes into browser native-messaging frames (a 4-byte
// little-endian payload length, then the payload) while holding at most one
// admitted frame: the native-messaging host reads its standard input with it.
// A declared length above the bound is refused as soon as its 4 header bytes
// are in, before any payload is read or stored. One owner at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

class BoundedNativeFrameReader {
public:
    static constexpr std::size_t headerBytes = 4;

    // A bound below 1 is raised to 1, one above 4,294,967,295 (the largest
    // length a header can declare) lowered to it.
    explicit BoundedNativeFrameReader(std::int64_t maxMessageBytes);

    // The complete payloads, in arrival order; a length of 0 gives an empty
    // payload. Throws IPCProtocolError messageTooLarge carrying the declared
    // length when it exceeds the bound; the buffer is then emptied, the rest
    // of the chunk dropped, and frames already cut from this chunk are not
    // returned.
    std::vector<std::string> push(std::string_view chunk);

    // End of input: throws IPCProtocolError unterminatedMessage carrying the
    // bytes held (and empties the buffer) when a frame was left unfinished.
    void finish();

    std::size_t bufferedBytes() const { return buffer_.size(); }
    std::size_t maxMessageBytes() const { return maxMessageBytes_; }

private:
    std::string buffer_;
    std::size_t maxMessageBytes_;
};

}  // namespace tavro
