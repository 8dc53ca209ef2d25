#pragma once
// Digests, random bytes and identifiers on OpenSSL.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
// 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);
// Whether `text` is a SHA-256 as sha256Hex writes it: 64 lower-case
// hexadecimal digits.
bool isSha256Hex(std::string_view text);
std::string hexLower(const std::uint8_t* bytes, std::size_t count);

// Incremental SHA-256 for files and streams.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    Sha256Digest finish();
    std::string finishHex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Cryptographically secure; throws std::runtime_error when the generator fails.
std::vector<std::uint8_t> randomBytes(std::size_t count);
// A random (version 4) UUID in upper-case 8-4-4-4-12 form.
std::string makeUuid();
// `count` of them from one draw of the generator, for many rows at once.
std::vector<std::string> makeUuids(std::size_t count);
// True for upper- or lower-case 8-4-4-4-12 hexadecimal text.
bool isUuidText(std::string_view text);

}  // namespace tavro
