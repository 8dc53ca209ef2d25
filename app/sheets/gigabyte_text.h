#pragma once
// The storage caps as the subscriptions sheet shows and reads them: a
// number of gigabytes of 2^30 bytes, written as a plain number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

namespace GigabyteText {
inline constexpr std::int64_t bytesPerGigabyte = 1'073'741'824;
}  // namespace GigabyteText

// What a cap text reads as: no cap, a byte count, or nothing usable.
struct GigabyteInput {
    bool valid = true;
    std::optional<std::int64_t> bytes;  // absent: no cap

    bool operator==(const GigabyteInput&) const = default;
};

// Trims white space and line breaks; empty means no cap. Otherwise the whole
// text must be one number as strtod reads it in the C locale (sign, point,
// exponent; no grouping, nothing after it), finite and above zero; the
// bytes are that many gigabytes rounded half away from zero. A count that
// does not fit a signed 64-bit integer is invalid. A tiny number may round
// to 0 bytes, which is left for the caller's own rule to refuse.
GigabyteInput parseGigabytesInput(std::string_view text);

// The gigabytes of a byte count: a whole number when within 0.01 of one,
// else two decimals with a point ("5", "1.50"), whatever the user's locale.
std::string formatGigabytesInput(std::int64_t bytes);

// A cap field as the sheet filled it in: an unchanged text stands for the
// exact bytes it was made from, not for what its rounded number gives.
struct ShownCap {
    std::string text;
    std::int64_t bytes = 0;
};
GigabyteInput readCapField(std::string_view text, const std::optional<ShownCap>& shown);

}  // namespace tavro
