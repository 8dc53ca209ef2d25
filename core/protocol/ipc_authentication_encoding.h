#pragma once
// The text form of every binary value of the authentication exchange
// (nonces, proofs, the carried payload): canonical base64url without padding.
// Exactly one text stands for each byte string, so two ends never disagree
// about what was signed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::IPCAuthenticationEncoding {

using Bytes = std::vector<std::uint8_t>;

// Never fails; no bytes give the empty text. A 32-byte value is 43 characters.
std::string encode(const Bytes& bytes);
std::string encode(std::string_view bytes);

// Strict decoding of at most `maximumBytes` bytes. A text longer than such a
// value can be is refused from its length alone, before anything is read.
// Padding, "+", "/", white space, non-ASCII characters, a length that leaves
// remainder 1 modulo 4 and a last character with unused bits set are refused.
// Throws IPCAuthenticationError invalidEncoding on every failure.
Bytes decode(std::string_view text, std::int64_t maximumBytes);

// decode() with `exactBytes` as the bound, refusing any other length.
Bytes decodeExact(std::string_view text, std::int64_t exactBytes);

}  // namespace tavro::IPCAuthenticationEncoding
