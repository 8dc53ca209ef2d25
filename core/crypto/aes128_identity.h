#pragma once
// AES-128-CBC decryption of whole HLS segments and initialization sections
// (the "identity" key format), with PKCS#7 padding, and the choice of each
// segment's initialization vector.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavro {

namespace Aes128Limits {
inline constexpr std::size_t keyBytes = 16;
inline constexpr std::size_t blockBytes = 16;
// Ciphertexts must be shorter than this.
inline constexpr std::uint64_t maxSegmentBytesExclusive = std::uint64_t{1} << 32;
}  // namespace Aes128Limits

namespace Aes128Identity {

// The explicit IV when it is exactly 16 bytes; otherwise the media sequence
// number as a big-endian 64-bit integer in the last 8 of 16 bytes.
std::vector<std::uint8_t> iv(const std::optional<std::vector<std::uint8_t>>& explicitIV,
                             std::int64_t mediaSequence);

// The plain bytes of one segment. Throws EngineError badManifest for a key or
// IV that is not 16 bytes, a ciphertext that is empty, not whole blocks or
// 4 GiB or longer, and for a failed decryption (bad padding included). The
// only allocation is the result, one block longer than the ciphertext.
std::vector<std::uint8_t> decrypt(std::span<const std::uint8_t> segment,
                                  std::span<const std::uint8_t> key,
                                  std::span<const std::uint8_t> iv);

}  // namespace Aes128Identity
}  // namespace tavro
