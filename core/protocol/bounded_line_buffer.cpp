/*
 * Splits incoming bytes at line feeds. push joins the start of a chunk to the tail kept from
 * earlier calls, returns the finished lines and keeps the new tail; finish reports a tail that
 * never got its line feed. Both empty the buffer before they throw.
 */
#include "core/protocol/bounded_line_buffer.h"

#include <algorithm>

#include "core/protocol/ipc_protocol_error.h"

namespace tavro {

BoundedLineBuffer::BoundedLineBuffer(std::int64_t maxMessageBytes)
    : maxMessageBytes_(static_cast<std::size_t>(std::max<std::int64_t>(1, maxMessageBytes))) {}

std::vector<std::string> BoundedLineBuffer::push(std::string_view chunk) {
    std::vector<std::string> lines;
    // The chunk is read in place; only the unfinished tail is kept, so the
    // buffer never holds more than the bound.
    while (true) {
        const auto feed = chunk.find('\n');
        if (feed == std::string_view::npos) {
            const std::size_t held = buffer_.size() + chunk.size();
            if (held > maxMessageBytes_) {
                buffer_.clear();
                buffer_.shrink_to_fit();
                throw IPCProtocolError::messageTooLarge(static_cast<std::int64_t>(held));
            }
            buffer_.append(chunk);
            return lines;
        }
        // With "ab" held and the chunk "c\nd", feed is 1 and length 3: "abc" is returned and "d"
        // kept. A line of exactly the bound passes.
        const std::size_t length = buffer_.size() + feed;
        if (length > maxMessageBytes_) {
            buffer_.clear();
            buffer_.shrink_to_fit();
            throw IPCProtocolError::messageTooLarge(static_cast<std::int64_t>(length));
        }
        if (length > 0) {
            if (buffer_.empty()) {
                lines.emplace_back(chunk.substr(0, feed));
            } else {
                buffer_.append(chunk.substr(0, feed));
                lines.push_back(std::move(buffer_));
                // A moved-from string has unspecified contents, so it is cleared before the next
                // append.
                buffer_.clear();
            }
        }
        chunk.remove_prefix(feed + 1);
    }
}

void BoundedLineBuffer::finish() {
    if (buffer_.empty()) return;
    const auto held = static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
    buffer_.shrink_to_fit();
    throw IPCProtocolError::unterminatedMessage(held);
}

}  // namespace tavro
