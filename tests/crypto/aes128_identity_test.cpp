/*
 * Checks AES-128 CBC segment decryption: the choice of IV, the argument checks and their order,
 * the padding rules, and segments larger than one feeding chunk. Ciphertext is made by calling
 * OpenSSL directly, then given to the one-shot decrypt or to a reusable Decryptor, and the result
 * is compared with the plaintext it came from. Failures are turned into their message text, with
 * an empty string for success, so tables can compare plain strings. Tests that need a second key
 * change a copy of the shared constant key.
 */
#include "core/crypto/aes128_identity.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/model/engine_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Zeros in front and the given bytes at the end make a big-endian number: {1, 2} gives 14 zeros,
// 1, 2, which is 258. The tail may have at most 16 entries, because the unsigned subtraction would
// wrap.
Bytes withTail(std::initializer_list<int> tail) {
    Bytes out(16 - tail.size(), 0);
    for (int v : tail) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Reference encryption with padding, independent of the code under test's
// chunking, so a chunk-boundary fault shows as a mismatch.
Bytes encrypt(const Bytes& plain, const Bytes& key, const Bytes& iv, bool pad = true) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
    // With padding off, the plaintext must be whole blocks, since the final step refuses a partial
    // one.
    EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
    // Padding adds 1 to 16 bytes, so one extra block is enough room: 20 bytes become 32, and 16
    // also become 32.
    Bytes out(plain.size() + 16);
    int n = 0;
    int total = 0;
    EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    total = n;
    // The final block goes behind what the update wrote. This call overwrites n, which is why the
    // first count was saved in total.
    EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &n);
    out.resize(static_cast<std::size_t>(total + n));
    return out;
}

// Returns the error's message, after checking that its code is badManifest, or an empty string if
// decryption succeeds.
std::string decryptError(const Bytes& segment, const Bytes& key, const Bytes& iv) {
    try {
        Aes128Identity::decrypt(segment, key, iv);
    } catch (const EngineError& e) {
        EXPECT_EQ(e.code(), "badManifest");
        return e.message();
    }
    return {};
}

const Bytes kKey = bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});

TEST(Aes128IdentityTest, DerivedAndExplicitIVs) {
    const struct {
        // An explicit IV counts only at exactly 16 bytes; the rows with 8 and 32 bytes fall back
        // to the sequence number.
        std::optional<Bytes> explicitIV;
        std::int64_t sequence;
        Bytes expected;
    } cases[] = {
        {std::nullopt, 0, Bytes(16, 0)},
        {std::nullopt, 1, withTail({1})},
        {std::nullopt, 258, withTail({1, 2})},
        {std::nullopt, 9223372036854775807, withTail({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {Bytes(16, 0), 5, Bytes(16, 0)},
        {kKey, 77, kKey},
        {Bytes(8, 0xAA), 1, withTail({1})},
        {Bytes(32, 0xAA), 1, withTail({1})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Aes128Identity::iv(c.explicitIV, c.sequence), c.expected) << c.sequence;
    }
}

TEST(Aes128IdentityTest, ChecksComeBeforeDecryption) {
    const Bytes iv(16, 0);
    const struct {
        Bytes segment;
        Bytes key;
        Bytes iv;
        // Empty means that no error is expected. The first row has both a short key and an empty
        // IV, so it also shows that the key is checked first.
        std::string error;
    } cases[] = {
        {Bytes(32, 0), Bytes(15, 0), Bytes{}, "AES-128 key must be 16 bytes"},
        {Bytes(32, 0), Bytes(0, 0), iv, "AES-128 key must be 16 bytes"},
        {Bytes(32, 0), kKey, Bytes(17, 0), "AES-128 IV must be 16 bytes"},
        {Bytes{}, kKey, iv, "AES-128 ciphertext must contain complete 16-byte blocks"},
        {Bytes(31, 0), kKey, iv, "AES-128 ciphertext must contain complete 16-byte blocks"},
        {encrypt(Bytes(20, 7), kKey, iv), kKey, iv, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decryptError(c.segment, c.key, c.iv), c.error);
}

TEST(Aes128IdentityTest, PaddingRules) {
    const Bytes iv = withTail({9});
    // A block of pure padding decrypts to nothing.
    EXPECT_TRUE(Aes128Identity::decrypt(encrypt(Bytes{}, kKey, iv), kKey, iv).empty());
    // A last block that is not PKCS#7 padding fails, without partial output.
    const Bytes unpadded = encrypt(Bytes(32, 0x41), kKey, iv, false);
    // The last plaintext byte is 0x41, or 65, outside the 1 to 16 that a padding length can take.
    const std::string error = decryptError(unpadded, kKey, iv);
    EXPECT_EQ(error.rfind("AES-128 decrypt failed (", 0), 0u) << error;
    EXPECT_EQ(error.back(), ')');
    // The wrong key almost always breaks the padding too.
    Bytes wrongKey = kKey;
    wrongKey[0] ^= 0xFF;
    EXPECT_NE(decryptError(encrypt(Bytes(100, 3), kKey, iv), wrongKey, iv), "");
}

TEST(Aes128IdentityTest, RoundTripsAcrossChunkBoundaries) {
    const Bytes iv = Aes128Identity::iv(std::nullopt, 42);
    // Sizes around the 1 MiB feeding chunk and a multi-chunk segment.
    for (const std::size_t size : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{1000},
                                   (std::size_t{1} << 20) - 1, std::size_t{1} << 20,
                                   (std::size_t{1} << 20) + 17, std::size_t{3} << 20}) {
        Bytes plain(size);
        // i * 31 alone repeats every 256 bytes, so swapped chunks would look equal. The i / 251
        // term shifts the pattern along the segment.
        for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
        const Bytes cipher = encrypt(plain, kKey, iv);
        EXPECT_EQ(Aes128Identity::decrypt(cipher, kKey, iv), plain) << size;
    }
}

TEST(Aes128IdentityTest, DecryptorReusesOneBufferOrWorksInPlace) {
    Aes128Identity::Decryptor decryptor;
    // The largest segment, 2 MiB + 5 bytes, pads to 2 MiB + 16, so it fits.
    Bytes buffer(std::size_t{3} << 20);
    Bytes otherKey = kKey;
    otherKey[15] ^= 0x5A;
    // Segments of falling and rising sizes, under two keys, through one
    // buffer that is never cleared in between.
    const struct {
        std::size_t size;
        const Bytes* key;
        std::int64_t sequence;
    } segments[] = {{(std::size_t{2} << 20) + 5, &kKey, 1}, {15, &otherKey, 2}, {1000, &kKey, 3},
                    {(std::size_t{1} << 20) + 16, &otherKey, 4},
                    // One key for several segments: set up once, each segment its own IV.
                    {4000, &otherKey, 5}, {33, &otherKey, 6}, {17, &kKey, 7}};
    for (const auto& s : segments) {
        SCOPED_TRACE(s.size);
        const Bytes iv = Aes128Identity::iv(std::nullopt, s.sequence);
        Bytes plain(s.size);
        // Adding the sequence makes segments differ at the same offset, so bytes left by an
        // earlier one cannot pass for the current one.
        for (std::size_t i = 0; i < s.size; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + s.sequence);
        const Bytes cipher = encrypt(plain, *s.key, iv);

        const std::size_t length = decryptor.decrypt(cipher, *s.key, iv, buffer);
        // Only the returned length is compared; the buffer behind it may still hold older data.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)), plain);

        Bytes inPlace = cipher;
        // Input and output are the same range here, which is accepted, unlike a partial overlap.
        inPlace.resize(decryptor.decrypt(inPlace, *s.key, iv, inPlace));
        EXPECT_EQ(inPlace, plain);
    }
}

TEST(Aes128IdentityTest, DecryptorRefusesUnfitBuffersAndRecoversAfterAFailure) {
    Aes128Identity::Decryptor decryptor;
    const Bytes iv(16, 3);
    const Bytes cipher = encrypt(Bytes(40, 9), kKey, iv);
    const auto message = [&](std::span<const std::uint8_t> segment, std::span<std::uint8_t> plain) {
        try {
            decryptor.decrypt(segment, kKey, iv, plain);
        } catch (const EngineError& e) {
            return e.message();
        }
        return std::string();
    };
    // 40 bytes pad to 48, so this holds 47. That would fit the plaintext, but the buffer must be
    // as long as the ciphertext.
    Bytes shortBuffer(cipher.size() - 1);
    EXPECT_EQ(message(cipher, shortBuffer), "AES-128 output buffer is too short");
    Bytes shifted(cipher.size() + 16);
    std::copy(cipher.begin(), cipher.end(), shifted.begin());
    // Input covers bytes 0 to 47 and output 16 to 63. The output is long enough, so the overlap is
    // the only fault.
    EXPECT_EQ(message(std::span(shifted).first(cipher.size()), std::span(shifted).subspan(16)),
              "AES-128 output buffer overlaps the ciphertext");
    // The checks of the one-shot form come first, in its order.
    EXPECT_EQ(message(Bytes(31, 0), shortBuffer), "AES-128 ciphertext must contain complete 16-byte blocks");

    Bytes out(cipher.size());
    const Bytes unpadded = encrypt(Bytes(32, 0x41), kKey, iv, false);
    EXPECT_EQ(message(unpadded, out).rfind("AES-128 decrypt failed (", 0), 0u);
    // The same decryptor must work after the failure above. The resize cuts 48 bytes to the 40 of
    // plaintext.
    out.resize(decryptor.decrypt(cipher, kKey, iv, out));
    EXPECT_EQ(out, Bytes(40, 9));
}

}  // namespace
}  // namespace tavro
