#include <gtest/gtest.h>

#include <string>

#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(JsonFieldsTest, UnreadableNumbersFailAsDecodeErrors) {
    for (const char* text : {"[1e999]", "{\"n\":-1e400}", "1e99999"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseJson(text), JsonDecodeError);
    }
}

TEST(JsonFieldsTest, ANulByteAnywhereIsRefusedNotTakenForTheEnd) {
    using namespace std::string_literals;
    for (const std::string& text : {"[]\0junk"s, "{}\r\0\0#"s, "[\"a\0b\"]"s, "\0"s}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_THROW(parseJson(text), JsonDecodeError);
    }
}

}  // namespace
}  // namespace tavro
