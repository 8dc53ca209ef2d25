// Reads arbitrary bytes as a segment index box. The first 16 bytes choose the
// box's file offset and the file size, so the offset arithmetic and the file
// bounds are explored too. Only DashSidxError may escape; a returned index
// must be contiguous, within the file and non-empty.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/dash/dash_sidx.h"

namespace {

std::int64_t readInt64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    std::int64_t result = 0;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    std::int64_t boxFileOffset = 0;
    std::optional<std::int64_t> fileSize;
    if (size >= 16) {
        boxFileOffset = readInt64(data);
        const std::int64_t chosenSize = readInt64(data + 8);
        if (chosenSize != -1) fileSize = chosenSize;
        data += 16;
        size -= 16;
    }
    const std::string_view box(reinterpret_cast<const char*>(data), size);
    try {
        const DashSidx sidx = DashSidxParser::parse(box, boxFileOffset, fileSize);
        if (sidx.references.empty() || sidx.timescale == 0) __builtin_trap();
        if (static_cast<std::int64_t>(sidx.references.size()) > DashSidxParser::maxReferences) __builtin_trap();
        for (std::size_t i = 0; i < sidx.references.size(); ++i) {
            const DashSidxReference& r = sidx.references[i];
            if (r.offset < 0 || r.length < 1) __builtin_trap();
            if (fileSize && r.offset + r.length > *fileSize) __builtin_trap();
            if (i > 0 && sidx.references[i - 1].offset + sidx.references[i - 1].length != r.offset) __builtin_trap();
        }
    } catch (const DashSidxError&) {
    }
    return 0;
}
