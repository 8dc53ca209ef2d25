/*
 * Cuts length-prefixed frames out of a byte stream. push gathers header and payload in one buffer,
 * so the buffer's size alone tells how far the current frame has come, and a frame may be split at
 * any byte, even inside its header. finish reports a frame left incomplete.
 */
#include "core/protocol/bounded_native_frame_reader.h"

#include <algorithm>
#include <limits>

#include "core/protocol/ipc_protocol_error.h"

namespace tavro {
namespace {

// The lowest byte comes first: 05 01 00 00 is 5 + 256 = 261. The cast to unsigned char keeps bytes
// from 0x80 up from being sign-extended into the higher bits.
std::uint32_t littleEndianLength(std::string_view header) {
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < BoundedNativeFrameReader::headerBytes; ++i) {
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
    }
    return length;
}

}  // namespace

BoundedNativeFrameReader::BoundedNativeFrameReader(std::int64_t maxMessageBytes)
    : maxMessageBytes_(static_cast<std::size_t>(std::clamp<std::int64_t>(
          maxMessageBytes, 1, std::numeric_limits<std::uint32_t>::max()))) {}

std::vector<std::string> BoundedNativeFrameReader::push(std::string_view chunk) {
    std::vector<std::string> frames;
    while (true) {
        // Complete the header from the chunk first, so its length is judged
        // before a single payload byte is stored.
        if (buffer_.size() < headerBytes) {
            const std::size_t take = std::min(headerBytes - buffer_.size(), chunk.size());
            buffer_.append(chunk.substr(0, take));
            chunk.remove_prefix(take);
            if (buffer_.size() < headerBytes) return frames;
        }
        const std::uint32_t length = littleEndianLength(buffer_);
        if (length > maxMessageBytes_) {
            buffer_.clear();
            buffer_.shrink_to_fit();
            throw IPCProtocolError::messageTooLarge(static_cast<std::int64_t>(length));
        }
        // The buffer already counts the header: with length 10 and 6 bytes held, 8 are missing. A
        // length of 0 leaves none missing, so the empty frame is finished without further input.
        const std::size_t missing = headerBytes + length - buffer_.size();
        const std::size_t take = std::min(missing, chunk.size());
        buffer_.append(chunk.substr(0, take));
        chunk.remove_prefix(take);
        if (take < missing) return frames;
        frames.emplace_back(buffer_, headerBytes);
        buffer_.clear();
    }
}

void BoundedNativeFrameReader::finish() {
    if (buffer_.empty()) return;
    const auto held = static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
    buffer_.shrink_to_fit();
    throw IPCProtocolError::unterminatedMessage(held);
}

}  // namespace tavro
