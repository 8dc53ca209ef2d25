// Reads arbitrary Content-Range values and judges ranged answers built from
// them. A parsed range must satisfy its own invariants, and the judgement must
// never crash on extreme numbers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/http/range_validation.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}

std::int64_t takeInt(const std::uint8_t*& data, std::size_t& size) {
    std::int64_t value = 0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    return value;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    try {
        const auto range = tavro::HTTPRangeResponseValidator::parseContentRange(whole);
        require(range.start >= 0);
        require(range.end >= range.start);
        require(!range.total || *range.total > 0);
    } catch (const tavro::HTTPRangeResponseError& error) {
        require(error.kind() == tavro::HTTPRangeResponseError::Case::malformedContentRange);
    }

    // The same text as the header of an answer, with numbers from the input.
    const std::int64_t offset = takeInt(data, size);
    const std::int64_t length = takeInt(data, size);
    const std::int64_t count = takeInt(data, size);
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const std::int64_t status = (count & 1) ? 206 : 200;
    try {
        tavro::HTTPRangeResponseValidator::validate(status, count, {{"Content-Range", std::string(value)},
                                                                    {"Content-Length", std::string(value)}},
                                                    offset, length);
        // Accepted answers hold exactly what was asked for.
        require(offset >= 0 && count > 0);
        require(length == 0 || count == length);
    } catch (const tavro::HTTPRangeResponseError&) {
    }
    return 0;
}
