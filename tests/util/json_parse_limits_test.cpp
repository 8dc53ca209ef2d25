#include <gtest/gtest.h>

#include "core/util/json_fields.h"

namespace tavro {
namespace {

TEST(JsonFieldsTest, UnreadableNumbersFailAsDecodeErrors) {
    for (const char* text : {"[1e999]", "{\"n\":-1e400}", "1e99999"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseJson(text), JsonDecodeError);
    }
}

}  // namespace
}  // namespace tavro
