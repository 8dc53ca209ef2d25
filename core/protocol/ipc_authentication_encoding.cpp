/*
 * Converts between bytes and text six bits at a time, with one alphabet for both directions and a
 * reverse table built from it at compile time. Encoding turns three bytes into four characters and
 * then handles a remainder of one or two. Decoding checks length and alphabet first, then collects
 * bits and emits a byte whenever eight are ready; each refusal goes through one thrower.
 */
#include "core/protocol/ipc_authentication_encoding.h"

#include <array>

#include "core/protocol/ipc_authentication_error.h"

namespace tavro::IPCAuthenticationEncoding {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> makeValues() {
    std::array<std::int8_t, 256> values{};
    // Minus one marks a byte outside the alphabet; zero would not do, since it is the value of
    // 'A'.
    for (auto& v : values) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}
constexpr std::array<std::int8_t, 256> kValues = makeValues();

[[noreturn]] void invalid() { throw IPCAuthenticationError(IPCAuthenticationError::Case::invalidEncoding); }

std::string encodeBytes(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = size - i;
    // One leftover byte gives two characters: 0x41 becomes "QQ", with the last four bits zero.
    if (rest == 1) {
        const std::uint32_t n = std::uint32_t{data[i]} << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
    }
    return out;
}

}  // namespace

std::string encode(const Bytes& bytes) { return encodeBytes(bytes.data(), bytes.size()); }

std::string encode(std::string_view bytes) {
    return encodeBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Bytes decode(std::string_view text, std::int64_t maximumBytes) {
    if (maximumBytes < 0 || text.empty()) invalid();
    // The longest canonical text of maximumBytes bytes, rounded down.
    const auto bound = static_cast<std::uint64_t>(maximumBytes);
    // Saturates where 4 * bound + 2 would wrap. For 32 bytes it is 130 / 3, which gives 43
    // characters.
    const std::uint64_t longest = bound > (UINT64_MAX - 2) / 4 ? UINT64_MAX : (4 * bound + 2) / 3;
    if (text.size() > longest) invalid();
    for (const char c : text) {
        if (kValues[static_cast<unsigned char>(c)] < 0) invalid();
    }
    if (text.size() % 4 == 1) invalid();

    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        // Old bits are left in the accumulator; the unsigned shift drops them at the top, and just
        // the low bits counted by `bits` are still pending.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(c)]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
        }
    }
    // Canonical form: the unused low bits of the last character are zero, so
    // no second text decodes to the same bytes.
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) invalid();
    if (out.size() > bound) invalid();
    return out;
}

Bytes decodeExact(std::string_view text, std::int64_t exactBytes) {
    Bytes out = decode(text, exactBytes);
    // decode() caps the length from above, so this catches shorter values. Zero exact bytes cannot
    // succeed, because empty text is refused.
    if (static_cast<std::int64_t>(out.size()) != exactBytes) invalid();
    return out;
}

}  // namespace tavro::IPCAuthenticationEncoding
