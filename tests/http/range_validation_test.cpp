/*
 * Feeds hand-written answers to HTTPRangeResponseValidator and checks which are accepted and which
 * error case the others raise. The validator reports by throwing, so judge turns a verdict into an
 * optional case and describe turns that into words, which lets the main table compare accepted and
 * refused rows alike. Two further tests call parseContentRange directly, once for spellings it
 * tolerates and once for values it must refuse. The last one fixes the texts that an error
 * carries.
 */
#include "core/http/range_validation.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Case = HTTPRangeResponseError::Case;

struct Answer {
    const char* what;
    std::int64_t status;
    std::int64_t dataCount;
    HTTPHeaders headers;
    std::int64_t offset;
    // Zero asks for an open range, from offset to wherever the resource ends.
    std::int64_t length;
    std::optional<Case> expected;  // absent: accepted
};

// Catches only HTTPRangeResponseError; an exception of another type leaves the helper and fails
// the test instead of passing for a verdict.
std::optional<Case> judge(const Answer& a) {
    try {
        HTTPRangeResponseValidator::validate(a.status, a.dataCount, a.headers, a.offset, a.length);
        return std::nullopt;
    } catch (const HTTPRangeResponseError& error) {
        return error.kind();
    }
}

std::string describe(std::optional<Case> c) { return c ? std::string(caseName(*c)) : "accepted"; }

TEST(HTTPRangeResponseValidatorTest, JudgesRangedAnswers) {
    const HTTPHeaders none;
    auto range = [](const char* value) { return HTTPHeaders{{"Content-Range", value}}; };
    // Ranges include their last byte: bytes 100-199 are 100 bytes, so a total of 200 fits and 199
    // does not. Some rows fix the order of checks: a negative length wins over a 404, and an empty
    // 206 body wins over a junk Content-Range. In these rows a 200 passes only from offset 0, with
    // a closed length equal to Content-Length. The overflowing row ends at the largest 64-bit
    // value, so end - start + 1 would be 2^63, one more than the type holds; the verdict must
    // still be a plain mismatch.
    const Answer answers[] = {
        {"exact 206", 206, 100, range("bytes 100-199/1000"), 100, 100, std::nullopt},
        {"unknown total", 206, 100, range("bytes 100-199/*"), 100, 100, std::nullopt},
        {"total just past the end", 206, 100, range("bytes 100-199/200"), 100, 100, std::nullopt},
        {"end at the total", 206, 100, range("bytes 100-199/199"), 100, 100, Case::mismatchedRange},
        {"open range", 206, 50, range("bytes 100-149/150"), 100, 0, std::nullopt},
        {"lower-case header name", 206, 50, {{"content-range", "bytes 100-149/150"}}, 100, 0, std::nullopt},
        {"capital header name", 206, 50, {{"CONTENT-RANGE", "bytes 100-149/150"}}, 100, 0, std::nullopt},
        {"empty 206 body", 206, 0, range("bytes 100-199/1000"), 100, 100, Case::truncatedBody},
        {"empty 206 without range", 206, 0, none, 100, 100, Case::truncatedBody},
        {"empty 206 with broken range", 206, 0, range("junk"), 100, 0, Case::truncatedBody},
        {"short 206 body", 206, 99, range("bytes 100-198/1000"), 100, 100, Case::truncatedBody},
        {"206 without Content-Range", 206, 100, none, 100, 100, Case::missingContentRange},
        {"unparsable Content-Range", 206, 100, range("bytes 100-199"), 100, 100, Case::malformedContentRange},
        {"wrong start", 206, 100, range("bytes 0-99/1000"), 100, 100, Case::mismatchedRange},
        {"range longer than the body", 206, 100, range("bytes 100-200/1000"), 100, 100, Case::mismatchedRange},
        {"overflowing range", 206, 1, range("bytes 0-9223372036854775807/*"), 0, 0, Case::mismatchedRange},
        {"whole resource as 200", 200, 500, {{"Content-Length", "500"}}, 0, 500, std::nullopt},
        {"200 without Content-Length", 200, 500, none, 0, 500, Case::rangeIgnored},
        {"200 with another length", 200, 500, {{"Content-Length", "600"}}, 0, 500, Case::rangeIgnored},
        {"200 with a padded length", 200, 500, {{"Content-Length", " 500"}}, 0, 500, Case::rangeIgnored},
        {"200 at an offset", 200, 500, {{"Content-Length", "500"}}, 1, 500, Case::rangeIgnored},
        {"200 for an open range", 200, 500, {{"Content-Length", "500"}}, 0, 0, Case::rangeIgnored},
        {"416", 416, 0, none, 0, 100, Case::rangeIgnored},
        {"304", 304, 0, none, 0, 100, Case::rangeIgnored},
        {"404", 404, 10, none, 0, 100, Case::rangeIgnored},
        {"negative offset", 206, 100, range("bytes 100-199/1000"), -1, 100, Case::invalidRequest},
        {"negative length", 404, 0, none, 0, -1, Case::invalidRequest},
        {"negative body size", 200, -1, none, 0, 0, Case::invalidRequest},
    };
    for (const auto& a : answers) EXPECT_EQ(describe(judge(a)), describe(a.expected)) << a.what;
}

TEST(HTTPRangeResponseValidatorTest, ParsesContentRange) {
    EXPECT_EQ(HTTPRangeResponseValidator::parseContentRange("bytes 100-199/1000"),
              (HTTPContentRange{100, 199, 1000}));
    // The unit is matched without regard to case, and outer white space, line ending included, is
    // dropped.
    EXPECT_EQ(HTTPRangeResponseValidator::parseContentRange("  BYTES 100-199/1000 \r\n"),
              (HTTPContentRange{100, 199, 1000}));
    EXPECT_EQ(HTTPRangeResponseValidator::parseContentRange("bytes 0-0/*"), (HTTPContentRange{0, 0, std::nullopt}));
    // A plus sign is allowed on each bound: the text splits at the dash into +5 and +9, read as 5
    // and 9.
    EXPECT_EQ(HTTPRangeResponseValidator::parseContentRange("bytes +5-+9/10"), (HTTPContentRange{5, 9, 10}));
}

TEST(HTTPRangeResponseValidatorTest, RefusesMalformedContentRange) {
    const char* values[] = {
        "bytes 100-199",           // no total
        "bytes 100-199/1000/1",    // a second slash
        "100-199/1000",            // no unit
        "bytes 200-100/1000",      // end before start
        "bytes 0-99/0",            // total 0
        "bytes */1000",            // the unsatisfied-range form
        "bytes 100 -199/1000",     // inner space
        "items 100-199/1000",      // another unit
        "bytes -5-10/100",         // negative start
        "bytes 1-2-3/100",         // three bounds
        "bytes -/100",             // empty bounds
        "bytes 0-99/",             // empty total
        "bytes 0-99/-1",           // negative total
        "bytes 0-99999999999999999999/*",  // past 64 bits
        "bytes  0-99/100",         // two spaces after the unit
        "bytes 0x10-0x20/100",     // not decimal
        "",
    };
    for (const char* value : values) {
        try {
            HTTPRangeResponseValidator::parseContentRange(value);
            // Reached only when the call returned, which means a malformed value was taken.
            ADD_FAILURE() << "accepted: " << value;
        } catch (const HTTPRangeResponseError& error) {
            EXPECT_EQ(error.kind(), Case::malformedContentRange) << value;
        }
    }
}

TEST(HTTPRangeResponseValidatorTest, ErrorsReportTheirCaseName) {
    const HTTPRangeResponseError error(Case::truncatedBody);
    EXPECT_EQ(error.code(), "truncatedBody");
    EXPECT_EQ(error.userMessage(), "invalid byte-range response: truncatedBody");
}

}  // namespace
}  // namespace tavro
