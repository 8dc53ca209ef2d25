/*
 * Converts between bytes and Base64 text by packing three bytes into a 24-bit number and cutting
 * it into four 6-bit indices, or the reverse. Both encoders share encodeWith and differ only in
 * alphabet and padding; decode accepts the standard alphabet alone and gives up at the first
 * character that does not fit.
 */
#include "core/util/base64.h"

#include <array>
#include <cstdint>

namespace tavro::base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encodeWith(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, exact with
    // padding and an upper bound without.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // char may be signed; without the uint8_t casts a byte such as 0xFF would sign-extend and
        // overwrite the bits of its neighbours.
        const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills two characters, the second padded with zero bits: "A" is 0x41, so n is
        // 0x410000, both indices are 16 and the result is "QQ==" (or "QQ" without padding).
        const std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

int standardValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string encode(std::string_view bytes) { return encodeWith(bytes, kStandard, true); }
std::string encodeURL(std::string_view bytes) { return encodeWith(bytes, kURL, false); }

std::optional<std::string> decode(std::string_view text) {
    // An empty text passes this check and decodes to an empty string, not to an absent result.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = 1;
    if (text.size() >= 2 && text[text.size() - 2] == '=') {
        if (padding != 1) return std::nullopt;  // "x=y" is not padding
        padding = 2;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::array<int, 4> v{};
        const bool last = i + 4 == text.size();
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // "=" is accepted only in the final `padding` places of the last group. Elsewhere it
            // reaches standardValue, which returns -1, so "====" is refused at its first
            // character.
            if (c == '=' && last && k >= 4 - padding) {
                v[k] = 0;
                continue;
            }
            v[k] = standardValue(c);
            if (v[k] < 0) return std::nullopt;
        }
        const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        out += static_cast<char>((n >> 16) & 0xFF);
        // Padding drops the bytes that were not encoded: "QQ==" gives n = 0x410000 and only 0x41
        // is kept. "QR==" gives 0x411000 and the same single byte.
        if (!(last && padding == 2)) out += static_cast<char>((n >> 8) & 0xFF);
        if (!(last && padding >= 1)) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

}  // namespace tavro::base64
