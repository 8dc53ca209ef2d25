#include "core/model/shared_hls_key.h"

#include <vector>

#include <gtest/gtest.h>

namespace tavro {
namespace {

const Url keyUrl = *Url::parse("https://keys.example/k1");

TEST(SharedHlsKeyTest, ReadsAndComparesLikeTheKeyItHolds) {
    const std::vector<std::uint8_t> iv(16, 0x01);
    const std::vector<HlsKey> keys = {HlsKey::none(), HlsKey::aes128(keyUrl, std::nullopt), HlsKey::aes128(keyUrl, iv),
                                      HlsKey::drm("SAMPLE-AES", "identity")};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const SharedHlsKey shared(keys[i]);
        EXPECT_EQ(*shared, keys[i]);
        EXPECT_EQ(shared.isNone(), keys[i].isNone());
        EXPECT_EQ(shared.asAes128() != nullptr, keys[i].asAes128() != nullptr);
        EXPECT_EQ(shared.asDrm() != nullptr, keys[i].asDrm() != nullptr);
        for (std::size_t j = 0; j < keys.size(); ++j) {
            // Made apart, equal keys are equal records all the same.
            EXPECT_EQ(shared == SharedHlsKey(keys[j]), i == j) << i << " vs " << j;
        }
    }
    EXPECT_EQ(SharedHlsKey(), SharedHlsKey(HlsKey::none()));
    EXPECT_TRUE(SharedHlsKey().isNone());
}

TEST(SharedHlsKeyTest, CopiesShareOneRecord) {
    const SharedHlsKey key(HlsKey::aes128(keyUrl, std::nullopt));
    const std::vector<SharedHlsKey> copies(3, key);
    for (const SharedHlsKey& copy : copies) EXPECT_EQ(&*copy, &*key);
}

}  // namespace
}  // namespace tavro
