#pragma once
// The AES-128 keys of one plan, fetched once per key address, and the
// decryption of its pieces. A piece is read from its file straight into a
// buffer the decryptor keeps and decrypted there, in place: no copy of it is
// made, no memory is allocated per piece once the buffer has grown to the
// largest piece, and the key is set up once for the pieces that share it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "core/crypto/aes128_identity.h"
#include "core/model/planned_segment.h"
#include "core/model/source.h"

namespace tavro {

class Engine;

class PlanKeys {
public:
    PlanKeys() = default;
    // Fetches the key of every AES-128 piece of `pieces`, once per key
    // address, in the order the pieces name them. Throws what
    // EngineRequests::fetchKey throws.
    static PlanKeys fetch(const Engine& engine, const Source& source, const PlannedSegmentRefs& pieces,
                          std::stop_token token);

    // Keys already at hand, by key address (Url::toString of the key URI).
    static PlanKeys withKeys(std::map<std::string, std::string, std::less<>> keysByAddress);

    // The key bytes of `piece`'s key address; none for a piece without an
    // AES-128 key or a key that was not fetched.
    const std::string* keyOf(const PlannedSegment& piece) const;

private:
    std::map<std::string, std::string, std::less<>> keys_;  // by address
};

class SegmentDecryptor {
public:
    // Throws EngineError badManifest when the cipher library cannot provide
    // the cipher.
    explicit SegmentDecryptor(const PlanKeys& keys) : keys_(keys) {}

    // The plain bytes of an AES-128 piece whose fetched file is `file`,
    // valid until the next call; none for a piece without a key. Throws
    // EngineError badManifest for a key that was not fetched and the
    // decryption's errors, std::system_error when the file cannot be read.
    std::optional<std::span<const std::uint8_t>> plainBytes(const PlannedSegment& piece,
                                                            const std::filesystem::path& file);
    // The same for a piece already in memory, decrypted where it is: the
    // plain bytes are the front of `bytes`. Throws as above.
    std::optional<std::span<const std::uint8_t>> plainBytes(const PlannedSegment& piece, std::span<std::uint8_t> bytes);

private:
    const PlanKeys& keys_;
    Aes128Identity::Decryptor cipher_;
    std::unique_ptr<std::uint8_t[]> buffer_;  // never cleared: every byte used is read first
    std::size_t capacity_ = 0;
};

}  // namespace tavro
