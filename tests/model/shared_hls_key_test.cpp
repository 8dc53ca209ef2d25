#include "core/model/shared_hls_key.h"

#include <vector>

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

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

TEST(SharedHlsKeyTest, CopiesShareOneRecordThatOutlivesTheOriginal) {
    std::vector<SharedHlsKey> copies;
    {
        SharedHlsKey key(HlsKey::aes128(keyUrl, std::nullopt));
        copies.assign(3, key);
        SharedHlsKey moved = std::move(key);
        EXPECT_TRUE(key.isNone());  // a moved-from key is none
        copies.push_back(moved);
        copies[1] = copies[1];  // self-assignment keeps the key
        copies[2] = SharedHlsKey(HlsKey::drm("SAMPLE-AES", "identity"));
    }
    EXPECT_EQ(&*copies[0], &*copies[1]);
    EXPECT_EQ(&*copies[0], &*copies[3]);
    EXPECT_EQ(*copies[0], HlsKey::aes128(keyUrl, std::nullopt));
    EXPECT_NE(copies[2].asDrm(), nullptr);
}

}  // namespace
}  // namespace tavro
