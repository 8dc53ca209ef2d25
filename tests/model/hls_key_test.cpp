/*
 * Checks value equality of HLS keys and byte ranges, and the accessors that reveal which case a
 * key holds. A key is either none, AES-128 with an address and an optional IV, or DRM with a
 * method and a key format.
 */
#include "core/model/hls_key.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/model/hls_byte_range.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Only the path varies between calls, so two such addresses differ exactly when their paths do.
Url keyUrl(std::string path) {
    Url url;
    url.scheme = "https";
    url.host = "keys.example";
    url.path = std::move(path);
    return url;
}

TEST(HlsKeyTest, EqualityBySameCaseAndPayload) {
    // AES works on 16-byte blocks, so the IV has 16 bytes.
    const std::vector<std::uint8_t> iv(16, 0x01);
    const std::vector<HlsKey> distinct = {
        HlsKey::none(),
        HlsKey::aes128(keyUrl("/k1"), std::nullopt),
        HlsKey::aes128(keyUrl("/k1"), iv),
        HlsKey::aes128(keyUrl("/k2"), iv),
        HlsKey::drm("SAMPLE-AES", "identity"),
        HlsKey::drm("SAMPLE-AES", "com.apple.streamingkeydelivery"),
        // Key formats compare as written, letter case included.
        HlsKey::drm("SAMPLE-AES", "Com.Apple.StreamingKeyDelivery"),
        HlsKey::drm("SAMPLE-AES-CTR", "identity"),
    };
    // Compares every ordered pair, so equality is tested in both directions and each key against
    // itself. The second and third entries differ only in having an IV.
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        for (std::size_t j = 0; j < distinct.size(); ++j) {
            EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << " vs " << j;
        }
    }
    EXPECT_EQ(HlsKey::aes128(keyUrl("/k1"), iv), HlsKey::aes128(keyUrl("/k1"), iv));
    EXPECT_EQ(HlsKey{}, HlsKey::none());
}

TEST(HlsKeyTest, CaseAccessors) {
    const HlsKey aes = HlsKey::aes128(keyUrl("/k"), std::nullopt);
    // An accessor returns null when the key holds another case, so the pointer is checked before
    // it is used.
    ASSERT_NE(aes.asAes128(), nullptr);
    EXPECT_EQ(aes.asAes128()->uri.path, "/k");
    EXPECT_EQ(aes.asDrm(), nullptr);
    EXPECT_FALSE(aes.isNone());
    const HlsKey drm = HlsKey::drm("SAMPLE-AES", "identity");
    ASSERT_NE(drm.asDrm(), nullptr);
    EXPECT_EQ(drm.asDrm()->keyFormat, "identity");
    EXPECT_TRUE(HlsKey::none().isNone());
}

TEST(HlsByteRangeTest, EqualityByBothFields) {
    EXPECT_EQ((HlsByteRange{.length = 10, .offset = 0}), (HlsByteRange{.length = 10, .offset = 0}));
    // The same length at another offset is a different range.
    EXPECT_NE((HlsByteRange{.length = 100, .offset = 100}), (HlsByteRange{.length = 100, .offset = 0}));
    EXPECT_NE((HlsByteRange{.length = 99, .offset = 0}), (HlsByteRange{.length = 100, .offset = 0}));
}

}  // namespace
}  // namespace tavro
