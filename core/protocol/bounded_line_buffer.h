#pragma once
// Cuts a stream of bytes into newline-framed messages while holding at most
// one message's worth of bytes: the application's socket connections and the
// bridge programs' reply readers use it with the protocol's 1 MiB bound.
//
// Bytes arrive in chunks of any size; each push hands back every line that
// became complete. A line that would exceed the bound is refused as soon as
// that is known, from its length alone: the reader never stores more than the
// bound of an unfinished line, whatever the size of the chunk it is given.
//
// Over-long input has one answer: push throws messageTooLarge and the owner
// ends the connection without replying (a reply could not be correlated with
// a message that was never read, and reading on to the next line end would
// mean swallowing an unbounded stream). The native-messaging host, which must
// give its browser an answer, turns the same error into its one error reply.
// One owner at a time; not for two threads at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

class BoundedLineBuffer {
public:
    // A bound below 1 is raised to 1.
    explicit BoundedLineBuffer(std::int64_t maxMessageBytes);

    // The complete lines, in arrival order, without their line feed (0x0A);
    // empty lines are dropped and a carriage return is an ordinary byte.
    // Throws IPCProtocolError messageTooLarge carrying the line's length (or
    // the bytes of the unfinished line) when a line exceeds the bound; the
    // buffer is then emptied, the rest of the chunk dropped, and the lines
    // already cut from this chunk are not returned.
    std::vector<std::string> push(std::string_view chunk);

    // End of input: throws IPCProtocolError unterminatedMessage carrying the
    // bytes held (and empties the buffer) when a line was left unfinished.
    void finish();

    std::size_t bufferedBytes() const { return buffer_.size(); }
    std::size_t maxMessageBytes() const { return maxMessageBytes_; }

private:
    std::string buffer_;
    std::size_t maxMessageBytes_;
};

}  // namespace tavro
