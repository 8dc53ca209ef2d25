// The one reader of stored dates: any text is an instant or nothing, and an
// instant writes back as text that reads as the same instant (the same text
// when it was written in UTC).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/util/internet_date_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto instant = tavro::parseInternetDateTime(text);
    if (!instant) return 0;
    const std::string written = tavro::formatInternetDateTime(*instant);
    if (tavro::parseInternetDateTime(written) != instant) std::abort();
    if (text.ends_with('Z') && written != text) std::abort();
    return 0;
}
