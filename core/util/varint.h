#pragma once
// Unsigned numbers in seven-bit groups, low group first, the high bit of a
// byte saying another follows: the lengths and places in the compact
// in-memory forms of job rows and archive entries, where most are small.

#include <cstdint>
#include <optional>
#include <string>

namespace tavro {

inline void appendVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// The number at `at`, which moves past it; absent when the bytes end before
// it does or it runs past 64 bits.
inline std::optional<std::uint64_t> readVarint(const char*& at, const char* end) {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64 && at != end; shift += 7) {
        const auto part = static_cast<std::uint8_t>(*at++);
        value |= static_cast<std::uint64_t>(part & 0x7f) << shift;
        if ((part & 0x80) == 0) return value;
    }
    return std::nullopt;
}

}  // namespace tavro
