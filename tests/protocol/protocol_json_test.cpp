/*
 * Pins down what parseProtocolJson accepts and what it refuses. Accepted text must give the same
 * value as nlohmann's own parser, with integers and floats kept apart. Refused text must raise one
 * particular protocol error, which refused() turns into true. The small builders make nested,
 * array and object texts of an exact size, so that each limit is tried at its bound and one past
 * it.
 */
#include "core/protocol/protocol_json.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/protocol/ipc_protocol_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Json = nlohmann::json;

// Any other exception type escapes and fails the calling test. An IPCProtocolError of another kind
// still returns true but records a failure here.
bool refused(const std::string& text) {
    try {
        parseProtocolJson(text);
        return false;
    } catch (const IPCProtocolError& error) {
        EXPECT_EQ(error, IPCProtocolError::malformedJSON());
        return true;
    }
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string array(std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += i ? ",0" : "0";
    return out + "]";
}

// Numbers the keys so that no two are equal, because a repeated key is refused for its own reason
// and would hide the member limit. object(2) gives {"k0":0,"k1":0}.
std::string object(std::size_t count) {
    std::string out = "{";
    for (std::size_t i = 0; i < count; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return out + "}";
}

TEST(ProtocolJsonTest, ReadsWhatTheLibraryReads) {
    for (const char* text : {R"({"type":"download","source":{"extraHeaders":{"A":"b"}},"n":[1,-2,3.5,true,null]})",
                             R"("text")", "42", "[]", "{}", R"({"a":{"a":{"a":1}}})", R"({"\u00e9":"\ud83d\ude00"})"}) {
        EXPECT_EQ(parseProtocolJson(text), Json::parse(text)) << text;
    }
    // Integers stay integers; a fraction or exponent makes a float.
    EXPECT_TRUE(parseProtocolJson("2").is_number_integer());
    EXPECT_TRUE(parseProtocolJson("2.0").is_number_float());
    EXPECT_TRUE(parseProtocolJson("1e3").is_number_float());
}

TEST(ProtocolJsonTest, RefusesWhatNoMessageHolds) {
    // A key written twice: two readers could take different values.
    EXPECT_TRUE(refused(R"({"type":"listJobs","type":"fileSize"})"));
    EXPECT_TRUE(refused(R"({"source":{"url":"a","url":"b"}})"));
    EXPECT_TRUE(refused(R"([{"a":1,"a":1}])"));
    // Repeats count within one object only: siblings in an array, or an object and its parent, may
    // share a key.
    EXPECT_FALSE(refused(R"([{"a":1},{"a":1}])"));
    EXPECT_FALSE(refused(R"({"a":{"a":1}})"));

    // Nesting, container sizes and key lengths at and beyond their bounds.
    EXPECT_FALSE(refused(nested(ProtocolJsonLimits::maxDepth)));
    EXPECT_TRUE(refused(nested(ProtocolJsonLimits::maxDepth + 1)));
    // Far past the bound, where a parser that recursed for each bracket before checking the depth
    // could run out of stack.
    EXPECT_TRUE(refused(nested(200'000)));
    EXPECT_FALSE(refused(array(ProtocolJsonLimits::maxArrayElements)));
    EXPECT_TRUE(refused(array(ProtocolJsonLimits::maxArrayElements + 1)));
    EXPECT_FALSE(refused(object(ProtocolJsonLimits::maxObjectMembers)));
    EXPECT_TRUE(refused(object(ProtocolJsonLimits::maxObjectMembers + 1)));
    EXPECT_FALSE(refused("{\"" + std::string(ProtocolJsonLimits::maxKeyBytes, 'k') + "\":1}"));
    EXPECT_TRUE(refused("{\"" + std::string(ProtocolJsonLimits::maxKeyBytes + 1, 'k') + "\":1}"));

    // Not one JSON value.
    for (const char* text : {"", " ", "{", "{\"a\":}", "[1,]", "{} {}", "{}x", "nul", "\xFF", "\"\xC3\"", "1e999",
                             "{'a':1}", "/* c */ {}"}) {
        EXPECT_TRUE(refused(text)) << text;
    }
}

}  // namespace
}  // namespace tavro
