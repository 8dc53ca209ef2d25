#include "core/util/base64.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(Base64Test, EncodesBothAlphabetsAsRfc4648Says) {
    struct Case {
        std::string bytes;
        const char* standard;
        const char* url;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64::encode(c.bytes), c.standard);
        EXPECT_EQ(base64::encodeURL(c.bytes), c.url);
        EXPECT_EQ(base64::decode(c.standard), c.bytes) << c.standard;
    }
}

TEST(Base64Test, DecodingRefusesAnythingButPaddedStandardText) {
    for (const char* text : {"Zg", "Zg=", "Z===", "Zg=a", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zm9v====", "=Zm9"}) {
        EXPECT_FALSE(base64::decode(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace tavro
