// The trim sheet's time fields: any text either reads as a finite,
// non-negative number of seconds or is refused, and what format() writes
// for that value reads back within a twentieth of a second.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/player/editable_timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto seconds = tavro::EditableTimestamp::parse(text);
    if (!seconds) return 0;
    if (!std::isfinite(*seconds) || *seconds < 0) std::abort();
    if (*seconds < 1e12) {
        const auto again = tavro::EditableTimestamp::parse(tavro::EditableTimestamp::format(*seconds));
        if (!again || std::fabs(*again - *seconds) > 0.05 + *seconds * 1e-12) std::abort();
    }
    return 0;
}
