/*
 * Feeds response heads to ResponseHead one line at a time and checks what it has gathered. A
 * status line comes first, header lines follow, and a blank line completes the head; after an
 * interim answer the same object takes a new status line and starts afresh. For a bad status line
 * or an oversized head feed returns false, whereas an unusable header line is skipped and feed
 * still returns true.
 */
#include "core/http/response_head.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

ResponseHead feedAll(const std::vector<std::string>& lines) {
    ResponseHead head;
    for (const auto& line : lines) EXPECT_TRUE(head.feed(line)) << line;
    return head;
}

TEST(ResponseHeadTest, ReadsStatusHeadersAndLength) {
    const auto head = feedAll({"HTTP/1.1 206 Partial Content\r\n", "Content-Length: 50\r\n",
                               "content-range:  bytes 100-149/1000 \r\n", "\r\n"});
    EXPECT_TRUE(head.complete());
    EXPECT_EQ(head.status(), 206);
    EXPECT_EQ(head.contentLength(), 50);
    EXPECT_EQ(headerValue(head.headers(), "Content-Range"), "bytes 100-149/1000");
}

TEST(ResponseHeadTest, InterimAnswerGivesWayToTheFinalOne) {
    ResponseHead head;
    for (const char* line : {"HTTP/1.1 100 Continue\r\n", "\r\n"}) ASSERT_TRUE(head.feed(line));
    EXPECT_TRUE(head.isInterim());
    for (const char* line : {"HTTP/2 200\r\n", "x-a: 1\r\n", "\r\n"}) ASSERT_TRUE(head.feed(line));
    EXPECT_EQ(head.status(), 200);
    EXPECT_EQ(head.headers(), (HTTPHeaders{{"x-a", "1"}}));
}

TEST(ResponseHeadTest, JoinsRepeatsAndDropsWhatIsNotText) {
    // The repeated name keeps its first spelling and the values join with a comma. The indented
    // line continues X-Fold, its leading blanks reduced to one space. The bytes ff fe are not
    // valid UTF-8 and 01 is a control character, so those headers are left out.
    const auto head = feedAll({"HTTP/1.1 200 OK\r\n", "Vary: a\r\n", "vary: b\r\n", "Bad Name: x\r\n",
                               std::string("X-Bin: \xff\xfe\r\n"), "X-Ctl: a\x01z\r\n", "no colon here\r\n",
                               "X-Fold: one\r\n", "  two\r\n", "\r\n"});
    EXPECT_EQ(head.headers(), (HTTPHeaders{{"Vary", "a, b"}, {"X-Fold", "one two"}}));
}

TEST(ResponseHeadTest, LengthOnlyWhenUnambiguous) {
    struct Case {
        std::vector<std::string> headers;
        std::optional<std::int64_t> length;
    };
    // Equal repeats still agree on 10; 10 against 11 settles nothing. Chunked transfer overrides a
    // stated length.
    const std::vector<Case> cases{
        {{"Content-Length: 10"}, 10},
        {{"Content-Length: 10", "Content-Length: 10"}, 10},
        {{"Content-Length: 10", "Content-Length: 11"}, std::nullopt},
        {{"Content-Length: -1"}, std::nullopt},
        {{"Content-Length: 1e3"}, std::nullopt},
        {{"Content-Length: 99999999999999999999999"}, std::nullopt},
        {{"Content-Length: 10", "Transfer-Encoding: chunked"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines{"HTTP/1.1 200 OK\r\n"};
        for (const auto& h : c.headers) lines.push_back(h + "\r\n");
        lines.push_back("\r\n");
        EXPECT_EQ(feedAll(lines).contentLength(), c.length) << ::testing::PrintToString(c.headers);
    }
}

TEST(ResponseHeadTest, RefusesWhatIsNotAStatusLineAndOversizedHeads) {
    for (const char* line : {"HTTP/1.1 20 OK", "HTTP/1.1 2000 OK", "ICY 200 OK", "HTTP/1.1", "HTTP/1.1 abc"}) {
        ResponseHead head;
        EXPECT_FALSE(head.feed(line)) << line;
    }
    ResponseHead head;
    ASSERT_TRUE(head.feed("HTTP/1.1 200 OK\r\n"));
    // The value alone is as long as the limit, so the name in front of it takes the line past the
    // limit whatever was counted before.
    const std::string big = "X-Big: " + std::string(ResponseHeadLimits::maximumBytes, 'a') + "\r\n";
    EXPECT_FALSE(head.feed(big));
}

}  // namespace
}  // namespace tavro
