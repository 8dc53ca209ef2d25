#pragma once
// AES-128-CBC decryption of whole HLS segments and initialization sections
// (the "identity" key format), with PKCS#7 padding, and the choice of each
// segment's initialization vector.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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
// 4 GiB or longer, and for a failed decryption (bad padding included). It
// allocates the result (as long as the ciphertext) and a cipher context; a
// Decryptor below allocates nothing per segment.
std::vector<std::uint8_t> decrypt(std::span<const std::uint8_t> segment,
                                  std::span<const std::uint8_t> key,
                                  std::span<const std::uint8_t> iv);

// Decrypts segment after segment with one cipher context, into a buffer the
// caller keeps (or in place), so that a download allocates and clears no
// memory per segment. The key is set up once and kept while the segments
// that follow use the same key; only the IV is set per segment. One
// decryptor serves one thread at a time.
class Decryptor {
public:
    // Throws EngineError badManifest "AES-128 decrypt failed (...)" when the
    // cipher library cannot provide the cipher.
    Decryptor();
    ~Decryptor();
    Decryptor(const Decryptor&) = delete;
    Decryptor& operator=(const Decryptor&) = delete;

    // Decrypts `segment` into the first bytes of `plain` and returns how many
    // plain bytes there are (the padding removed). `plain` holds at least as
    // many bytes as `segment` and is either the segment's own bytes (in
    // place) or apart from them. The checks and errors of decrypt() above,
    // plus badManifest when `plain` is too short or overlaps the segment
    // partly; after a failure `plain` holds nothing usable.
    std::size_t decrypt(std::span<const std::uint8_t> segment, std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> iv, std::span<std::uint8_t> plain);

private:
    struct Cipher;
    std::unique_ptr<Cipher> cipher_;
    std::array<std::uint8_t, Aes128Limits::keyBytes> key_{};  // the key set up in the context
    bool keyed_ = false;
};

}  // namespace Aes128Identity
}  // namespace tavro
