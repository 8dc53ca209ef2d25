// Feeds arbitrary bytes to the frame splitter in pieces chosen by the input,
// and to the blocking reader through a pipe, checking both agree with a plain
// reading of the frame layout.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/native_message_frame.h"

using namespace tavro;

namespace {

std::uint32_t lengthAt(std::string_view bytes, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// The frames a fatal-on-oversize splitter must yield for the whole stream.
std::vector<std::string> expectedFrames(std::string_view stream, bool& fails) {
    std::vector<std::string> frames;
    fails = false;
    std::size_t at = 0;
    while (stream.size() - at >= 4) {
        const std::uint32_t n = lengthAt(stream, at);
        if (n > NativeFrame::Reader::maxPayloadBytes) {
            fails = true;
            break;
        }
        if (stream.size() - at - 4 < n) break;
        frames.emplace_back(stream.substr(at + 4, n));
        at += 4 + n;
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the piece size; the rest is the stream.
    const std::size_t piece = 1 + data[0] % 17;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    NativeFrame::Reader reader;
    std::vector<std::string> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        for (auto& payload : reader.push(stream.substr(at, piece))) got.push_back(std::move(payload));
        if (reader.bufferedBytes() > NativeFrame::Reader::maxPayloadBytes + 4 + piece) std::abort();
    }
    bool fails = false;
    if (got != expectedFrames(stream, fails) || reader.failed() != fails) std::abort();

    // Round trip: re-encoding what was read gives back the consumed prefix.
    std::string reencoded;
    for (const auto& payload : got) reencoded += NativeFrame::encode(payload);
    if (stream.substr(0, reencoded.size()) != reencoded) std::abort();

    // The blocking reader over a real pipe (inputs stay under the pipe's buffer).
    if (stream.size() <= 4096) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return 0;
        NativeFrame::writeAll(fds[1], stream);
        close(fds[1]);
        const auto first = NativeFrame::read(fds[0]);
        close(fds[0]);
        const bool expectFirst = !got.empty() && !got[0].empty();
        if (first.has_value() != expectFirst) std::abort();
        if (first && *first != got[0]) std::abort();
    }
    return 0;
}
