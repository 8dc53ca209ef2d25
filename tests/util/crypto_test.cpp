#include "core/util/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(CryptoTest, Sha256KnownVectors) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string("\0\xff", 2),  // sha256sum of the two bytes
         "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
    };
    for (const auto& [input, hex] : cases) {
        EXPECT_EQ(sha256Hex(input), hex) << input.substr(0, 20);
        const Sha256Digest digest = sha256(input);
        EXPECT_EQ(hexLower(digest.data(), digest.size()), hex);
    }
}

TEST(CryptoTest, IncrementalMatchesOneShotForAnySplit) {
    const std::string data = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    for (std::size_t split = 0; split <= data.size(); split += 7) {
        Sha256 hash;
        hash.update(std::string_view(data).substr(0, split));
        hash.update(nullptr, 0);
        hash.update(std::string_view(data).substr(split));
        EXPECT_EQ(hash.finishHex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        EXPECT_THROW(hash.finish(), std::logic_error);
    }
}

TEST(CryptoTest, HexLower) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(hexLower(bytes, 4), "000fa5ff");
    EXPECT_EQ(hexLower(bytes, 0), "");
}

TEST(CryptoTest, RandomBytesAndUuids) {
    EXPECT_EQ(randomBytes(0).size(), 0u);
    EXPECT_EQ(randomBytes(33).size(), 33u);
    EXPECT_NE(randomBytes(16), randomBytes(16));
    std::set<std::string> seen;
    // One at a time and many from one draw: the same form, all different.
    std::vector<std::string> uuids = makeUuids(50);
    EXPECT_TRUE(makeUuids(0).empty());
    for (int i = 0; i < 50; ++i) uuids.push_back(makeUuid());
    for (const std::string& uuid : uuids) {
        ASSERT_TRUE(isUuidText(uuid)) << uuid;
        EXPECT_EQ(uuid[14], '4') << uuid;
        EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
        EXPECT_EQ(uuid.find_first_of("abcdef"), std::string::npos) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(CryptoTest, UuidTextShape) {
    const std::pair<const char*, bool> cases[] = {
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", true},
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff", true},
        {"6F9619FF8B86D011B42D00C04FC964FF", false},
        {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", false},
        {"6F9619FF-8B86-D011-B42D-00C04FC964F", false},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FG", false},
        {"6F9619FF-8B86-D011-B42D_00C04FC964FF", false},
        {"6F9619FF-8B86D-011-B42D-00C04FC964FF", false},
        {"", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(isUuidText(text), valid) << text;
}

}  // namespace
}  // namespace tavro
