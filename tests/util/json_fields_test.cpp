#include "core/util/json_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

enum class JsonFieldsTestColour { red, green };

std::string_view rawValue(JsonFieldsTestColour colour) {
    return colour == JsonFieldsTestColour::red ? "red" : "green";
}

template <>
std::optional<JsonFieldsTestColour> fromRawValue<JsonFieldsTestColour>(std::string_view raw) {
    if (raw == "red") return JsonFieldsTestColour::red;
    if (raw == "green") return JsonFieldsTestColour::green;
    return std::nullopt;
}

namespace TAVRO_TEST_FILE_SCOPE {

using namespace jsonfields;

std::string decodeFailure(auto decode) {
    try {
        decode();
    } catch (const JsonDecodeError& error) {
        return error.what();
    }
    return "<no error>";
}

TEST(JsonFieldsTest, ParseRefusesMalformedText) {
    for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{'a':1}", "nul", "{\"a\":1} x", "\"\xff\""}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseJson(text), JsonDecodeError);
    }
    EXPECT_EQ(parseJson(" {\"a\": [1, 2.5, \"x\"]} ")["a"][2], "x");
}

// Copying and writing a document recurse per level; outside text must not be
// able to exhaust the stack through them.
TEST(JsonFieldsTest, DeepNestingIsRefusedBeforeItCanExhaustTheStack) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    const Json deepest = parseJson(nested(512));
    const Json copy = deepest;
    EXPECT_EQ(canonicalJson(copy), nested(512));
    EXPECT_THROW(parseJson(nested(513)), JsonDecodeError);
    EXPECT_THROW(parseJson(std::string(200000, '{')), JsonDecodeError);
    // Brackets inside strings do not count.
    EXPECT_EQ(parseJson("[\"" + std::string(1000, '[') + "\"]")[0].get<std::string>().size(), 1000u);
    EXPECT_EQ(parseJson("{\"a\\\"[\": " + nested(511) + "}").size(), 1u);
}

TEST(JsonFieldsTest, RequireObjectNamesTheRecord) {
    EXPECT_NO_THROW(requireObject(parseJson("{}"), "Source"));
    for (const char* text : {"[]", "null", "1", "\"{}\""}) {
        const std::string message = decodeFailure([&] { requireObject(parseJson(text), "Source"); });
        EXPECT_NE(message.find("Source"), std::string::npos) << text << ": " << message;
    }
}

// Member by member, a document reads as it reads whole: every member in the
// order of the text (a key given twice twice, which a whole parse keeps the
// last of), each value intact, and the same refusals.
TEST(JsonFieldsTest, MembersOneAtATimeReadAsTheWholeDocument) {
    const std::string text = R"({"b":{"x":[1,{"y":null}]},"a":"s","c":[],"b":2.5,"d":{}})";
    std::vector<std::pair<std::string, Json>> members;
    forEachJsonMember(text, "Doc", [&](std::string key, Json value) { members.emplace_back(key, value); });
    ASSERT_EQ(members.size(), 5u);
    Json rebuilt = Json::object();
    for (const auto& [key, value] : members) rebuilt[key] = value;
    EXPECT_EQ(rebuilt, parseJson(text));
    EXPECT_EQ(members[0].second, parseJson(R"({"x":[1,{"y":null}]})"));
    EXPECT_EQ(members[3].first, "b");

    const auto refusal = [](const std::string& document) -> std::optional<JsonDecodeError::Case> {
        try {
            forEachJsonMember(document, "Doc", [](std::string, Json) {});
        } catch (const JsonDecodeError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    using Case = JsonDecodeError::Case;
    for (const std::string& malformed : {std::string(""), std::string("{\"a\":1"), std::string("{\"a\":1} x"),
                                         std::string("{\"a\":1e999}"), std::string("{\"a\":\"\xff\"}"),
                                         std::string("{\"a\":1}\0[]", 10), "{\"a\":" + std::string(600, '[')}) {
        SCOPED_TRACE(malformed);
        EXPECT_EQ(refusal(malformed), Case::malformed);
        EXPECT_THROW(parseJson(malformed), JsonDecodeError);
    }
    for (const char* other : {"[]", "[{\"a\":1}]", "null", "5", "\"{}\""}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(refusal(other), Case::typeMismatch);
    }
    EXPECT_EQ(refusal("{}"), std::nullopt);
}

TEST(JsonFieldsTest, MissingAndNullReadAlikeAsAbsent) {
    const Json object = parseJson(R"({"present": "x", "nothing": null})");
    EXPECT_EQ(required<std::string>(object, "present"), "x");
    EXPECT_EQ(optional<std::string>(object, "present"), "x");
    EXPECT_EQ(optional<std::string>(object, "nothing"), std::nullopt);
    EXPECT_EQ(optional<std::string>(object, "missing"), std::nullopt);
    EXPECT_EQ(decodeFailure([&] { required<std::string>(object, "nothing"); }), "\"nothing\": missing");
    EXPECT_EQ(decodeFailure([&] { required<std::string>(object, "missing"); }), "\"missing\": missing");
}

// Every strict-type refusal names the offending key.
TEST(JsonFieldsTest, WrongTypesAreRefused) {
    const Json object = parseJson(R"({
        "text": "1", "number": 1, "fraction": 3.5, "whole": 3.0, "flag": true, "list": [1, null],
        "big": 18446744073709551615, "max": 9223372036854775807, "min": -9223372036854775808,
        "wide": 2147483648, "map": {"a": 1}, "colour": "blue", "colourNumber": 1})");
    struct Case {
        const char* key;
        std::function<void()> decode;
    };
    const std::vector<Case> cases = {
        {"text", [&] { required<std::int64_t>(object, "text"); }},
        {"text", [&] { required<bool>(object, "text"); }},
        {"text", [&] { required<double>(object, "text"); }},
        {"number", [&] { required<std::string>(object, "number"); }},
        {"number", [&] { required<bool>(object, "number"); }},
        {"fraction", [&] { required<std::int64_t>(object, "fraction"); }},
        {"whole", [&] { optional<int>(object, "whole"); }},
        {"flag", [&] { required<int>(object, "flag"); }},
        {"list", [&] { required<std::vector<std::int64_t>>(object, "list"); }},
        {"list", [&] { required<std::vector<std::string>>(object, "list"); }},
        {"big", [&] { required<std::int64_t>(object, "big"); }},
        {"wide", [&] { required<int>(object, "wide"); }},
        {"map", [&] { required<std::map<std::string, std::string>>(object, "map"); }},
        {"text", [&] { required<std::map<std::string, std::string>>(object, "text"); }},
        {"colour", [&] { required<JsonFieldsTestColour>(object, "colour"); }},
        {"colourNumber", [&] { optional<JsonFieldsTestColour>(object, "colourNumber"); }},
    };
    for (const auto& c : cases) {
        const std::string message = decodeFailure(c.decode);
        EXPECT_EQ(message.rfind(std::string("\"") + c.key + "\": ", 0), 0u) << c.key << ": " << message;
    }
}

// Callers decide on the case and show its sentence; the key and detail are
// for the log.
TEST(JsonFieldsTest, EveryRefusalHasItsCaseCodeAndSentence) {
    using Case = JsonDecodeError::Case;
    const Json object = parseJson(R"({"text": "1", "nothing": null, "list": [null], "big": 18446744073709551615,
                                      "colour": "blue"})");
    struct Row {
        const char* what;
        std::function<void()> decode;
        Case kind;
        const char* key;
        const char* code;
    };
    const std::vector<Row> rows = {
        {"not JSON", [] { parseJson("{"); }, Case::malformed, "", "malformed"},
        {"nested too deeply", [] { parseJson(std::string(600, '[')); }, Case::malformed, "", "malformed"},
        {"missing key", [&] { required<std::string>(object, "missing"); }, Case::keyNotFound, "missing", "keyNotFound"},
        {"null value", [&] { required<std::string>(object, "nothing"); }, Case::valueNotFound, "nothing", "valueNotFound"},
        {"null element", [&] { required<std::vector<std::string>>(object, "list"); }, Case::valueNotFound, "list",
         "valueNotFound"},
        {"wrong type", [&] { required<std::int64_t>(object, "text"); }, Case::typeMismatch, "text", "typeMismatch"},
        {"not an object", [] { requireObject(Json::array(), "Source"); }, Case::typeMismatch, "Source", "typeMismatch"},
        {"out of range", [&] { required<std::int64_t>(object, "big"); }, Case::dataCorrupted, "big", "dataCorrupted"},
        {"unknown raw value", [&] { required<JsonFieldsTestColour>(object, "colour"); }, Case::dataCorrupted, "colour",
         "dataCorrupted"},
        {"refused by the record", [] { failCorrupted("scheduleId", "Invalid scheduled download intent."); },
         Case::dataCorrupted, "scheduleId", "dataCorrupted"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            row.decode();
            ADD_FAILURE() << "decoded";
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(error.kind(), row.kind);
            EXPECT_EQ(error.key(), row.key);
            EXPECT_EQ(error.code(), row.code);
            const bool missing = row.kind == Case::keyNotFound || row.kind == Case::valueNotFound;
            EXPECT_EQ(error.userMessage(), missing ? "The data couldn’t be read because it is missing."
                                                   : "The data couldn’t be read because it isn’t in the correct format.");
            // The log line names what failed.
            EXPECT_NE(std::string(error.what()).find(error.detail()), std::string::npos);
            EXPECT_NE(std::string(error.what()).find(error.key()), std::string::npos);
        }
    }
}

TEST(JsonFieldsTest, AcceptedValuesKeepTheirExactValue) {
    const Json object = parseJson(R"({
        "max": 9223372036854775807, "min": -9223372036854775808, "int32": -2147483648,
        "number": 7, "fraction": 0.25, "list": ["a", "b"], "map": {"k": "v"}, "colour": "green"})");
    EXPECT_EQ(required<std::int64_t>(object, "max"), INT64_MAX);
    EXPECT_EQ(required<std::int64_t>(object, "min"), INT64_MIN);
    EXPECT_EQ(required<int>(object, "int32"), INT32_MIN);
    EXPECT_EQ(required<double>(object, "number"), 7.0);  // an integer is a number
    EXPECT_EQ(required<double>(object, "fraction"), 0.25);
    EXPECT_EQ(required<std::vector<std::string>>(object, "list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ((required<std::map<std::string, std::string>>(object, "map")),
              (std::map<std::string, std::string>{{"k", "v"}}));
    EXPECT_EQ(required<JsonFieldsTestColour>(object, "colour"), JsonFieldsTestColour::green);
}

TEST(JsonFieldsTest, WritingLeavesAbsentFieldsOutAndEnumsAsRawValues) {
    Json object = Json::object();
    put(object, "colours", std::vector<JsonFieldsTestColour>{JsonFieldsTestColour::red});
    put(object, "name", std::string("n"));
    putOptional(object, "absent", std::optional<std::int64_t>{});
    putOptional(object, "count", std::optional<std::int64_t>{3});
    EXPECT_EQ(object.dump(), R"({"colours":["red"],"count":3,"name":"n"})");
}

TEST(JsonFieldsTest, CanonicalFormBytes) {
    struct Case {
        const char* input;
        const char* canonical;
    };
    const Case cases[] = {
        {R"({"b": 1, "a": {"d": [1, 2], "c": null}})", R"({"a":{"c":null,"d":[1,2]},"b":1})"},
        {R"({"url": "https://x.test/a/b"})", R"({"url":"https:\/\/x.test\/a\/b"})"},
        {R"({"a/b": "/"})", R"({"a\/b":"\/"})"},
        // An escaped quote or backslash must not confuse where strings end.
        {R"({"q": "say \"/\" \\", "n": 1.5})", R"({"n":1.5,"q":"say \"\/\" \\"})"},
        {R"({"p": "\\/"})", R"({"p":"\\\/"})"},
        {R"({"t": "Grüße – ☃ 😀"})", "{\"t\":\"Grüße – ☃ 😀\"}"},
        {R"({"c": "\u0001\t"})", R"({"c":"\u0001\t"})"},
        {R"([true, false, -3, "/"])", R"([true,false,-3,"\/"])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicalJson(parseJson(c.input)), c.canonical) << c.input;
    }
}

}  // namespace
}  // namespace tavro
