// Arbitrary streams cut into arbitrary chunks: the line and frame readers
// hand out exactly what a plain reading of the whole stream gives, refuse an
// over-long message with the same count, and never hold more than one
// message's worth of bytes.
//
// Input: byte 0 chooses the bound (1 to 64), byte 1 the chunk size (1 to
// 256); the rest is the stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/bounded_line_buffer.h"
#include "core/protocol/bounded_native_frame_reader.h"
#include "core/protocol/ipc_protocol_error.h"

using namespace tavro;

namespace {

struct Reading {
    std::vector<std::string> messages;
    std::optional<std::int64_t> tooLarge;  // the count a refusal carries
};


Reading plainLines(std::string_view stream, std::size_t bound) {
    Reading out;
    std::size_t at = 0;
    while (true) {
        const auto feed = stream.find('\n', at);
        if (feed == std::string_view::npos) {
            if (stream.size() - at > bound) out.tooLarge = static_cast<std::int64_t>(stream.size() - at);
            return out;
        }
        if (feed - at > bound) {
            out.tooLarge = static_cast<std::int64_t>(feed - at);
            return out;
        }
        if (feed > at) out.messages.emplace_back(stream.substr(at, feed - at));
        at = feed + 1;
    }
}

Reading plainFrames(std::string_view stream, std::size_t bound) {
    Reading out;
    std::size_t at = 0;
    while (stream.size() - at >= 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(stream.data() + at);
        const std::uint32_t length = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        if (length > bound) {
            out.tooLarge = length;
            return out;
        }
        if (stream.size() - at - 4 < length) return out;
        out.messages.emplace_back(stream.substr(at + 4, length));
        at += 4 + length;
    }
    return out;
}

template <class Reader>
Reading chunked(Reader& reader, std::string_view stream, std::size_t chunk, std::size_t ceiling) {
    Reading out;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        try {
            for (auto& m : reader.push(stream.substr(at, chunk))) out.messages.push_back(std::move(m));
        } catch (const IPCProtocolError& error) {
            if (error.kind() != IPCProtocolError::Case::messageTooLarge) std::abort();
            if (reader.bufferedBytes() != 0) std::abort();
            out.tooLarge = error.number();
            return out;
        }
        if (reader.bufferedBytes() > ceiling) std::abort();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t bound = 1 + data[0] % 64;
    const std::size_t chunk = 1 + data[1];
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

    BoundedLineBuffer lines(static_cast<std::int64_t>(bound));
    const Reading gotLines = chunked(lines, stream, chunk, bound);
    const Reading wantLines = plainLines(stream, bound);
    // An unfinished line is refused as soon as it passes the bound, so its
    // count depends on the chunking; only the refusal itself may not.
    if (gotLines.tooLarge.has_value() != wantLines.tooLarge.has_value()) std::abort();
    if (gotLines.tooLarge && *gotLines.tooLarge <= static_cast<std::int64_t>(bound)) std::abort();
    // A refusal may drop lines cut from the refused chunk; up to it, the
    // lines handed out are a prefix of the plain reading.
    if (gotLines.messages.size() > wantLines.messages.size()) std::abort();
    for (std::size_t i = 0; i < gotLines.messages.size(); ++i) {
        if (gotLines.messages[i] != wantLines.messages[i]) std::abort();
    }
    if (!gotLines.tooLarge && gotLines.messages != wantLines.messages) std::abort();

    BoundedNativeFrameReader frames(static_cast<std::int64_t>(bound));
    const Reading gotFrames = chunked(frames, stream, chunk, BoundedNativeFrameReader::headerBytes + bound);
    const Reading wantFrames = plainFrames(stream, bound);
    if (gotFrames.tooLarge != wantFrames.tooLarge) std::abort();
    if (gotFrames.messages.size() > wantFrames.messages.size()) std::abort();
    for (std::size_t i = 0; i < gotFrames.messages.size(); ++i) {
        if (gotFrames.messages[i] != wantFrames.messages[i]) std::abort();
    }
    if (!gotFrames.tooLarge && gotFrames.messages != wantFrames.messages) std::abort();

    // What is left at the end is reported, once.
    try {
        lines.finish();
    } catch (const IPCProtocolError& error) {
        if (error.kind() != IPCProtocolError::Case::unterminatedMessage || error.number() <= 0) std::abort();
    }
    lines.finish();
    try {
        frames.finish();
    } catch (const IPCProtocolError& error) {
        if (error.kind() != IPCProtocolError::Case::unterminatedMessage || error.number() <= 0) std::abort();
    }
    frames.finish();
    return 0;
}
