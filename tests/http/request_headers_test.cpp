/*
 * Checks which request headers HeaderBuilder derives from a Source for a given request address.
 * Except for the empty-field test, each test starts from fullSource, changes a field or the
 * address, and looks at the resulting map. Cookie and Authorization depend on how the source's
 * host and scheme relate to the request's, while the referrer, user agent and Origin go to either
 * site. The last test spoils one value at a time and expects just that header to vanish.
 */
#include "core/http/request_headers.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

Source fullSource() {
    Source source;
    source.url = "https://www.example.com/watch/1";
    source.referrer = "https://www.example.com/";
    source.userAgent = "Agent/1.0";
    source.cookie = "sid=abc";
    source.extraHeaders = {
        {"Origin", "https://www.example.com"},
        {"Authorization", "Bearer t"},
        {"Accept-Language", "en"},
        {"X-Api-Key", "k"},
    };
    return source;
}

// EXPECT_TRUE records a bad literal but does not stop the test, so value_or supplies an empty Url
// rather than dereferencing an empty optional.
Url url(const char* text) {
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Url{});
}

TEST(HeaderBuilderTest, CredentialsFollowTheHostRelation) {
    const Source source = fullSource();
    const HTTPHeaders ownSite{
        {"Cookie", "sid=abc"},
        {"Referer", "https://www.example.com/"},
        {"User-Agent", "Agent/1.0"},
        {"Origin", "https://www.example.com"},
        {"Authorization", "Bearer t"},
    };
    // Accept-Language and X-Api-Key are in fullSource but in neither expected map: these extra
    // headers are not passed on, even to the source's own site.
    const HTTPHeaders otherSite{
        {"Referer", "https://www.example.com/"},
        {"User-Agent", "Agent/1.0"},
        {"Origin", "https://www.example.com"},
    };
    EXPECT_EQ(HeaderBuilder::headers(source, url("https://example.com/media.mp4")), ownSite);
    EXPECT_EQ(HeaderBuilder::headers(source, url("https://cdn.other.net/media.mp4")), otherSite);
    // Down from https to http is another site as far as credentials go.
    EXPECT_EQ(HeaderBuilder::headers(source, url("http://www.example.com/media.mp4")), otherSite);
    // Without a request URL the request goes to the source itself.
    EXPECT_EQ(HeaderBuilder::headers(source), ownSite);
}

TEST(HeaderBuilderTest, ExtraHeaderNamesKeepTheirSpelling) {
    Source source = fullSource();
    source.extraHeaders = {{"authorization", "lower"}, {"ORIGIN", "upper"}};
    const auto headers = HeaderBuilder::headers(source);
    EXPECT_EQ(headers.at("authorization"), "lower");
    EXPECT_EQ(headers.at("ORIGIN"), "upper");
    // Names in the map are compared exactly, so this shows that no second entry in the usual
    // spelling was added beside the lower-case one.
    EXPECT_EQ(headers.count("Authorization"), 0u);
}

TEST(HeaderBuilderTest, EmptyFieldsAddNothingButBlankOnesAreSent) {
    Source source;
    source.url = "https://example.com/a";
    EXPECT_TRUE(HeaderBuilder::headers(source).empty());

    source.cookie = "   ";
    EXPECT_EQ(HeaderBuilder::headers(source), (HTTPHeaders{{"Cookie", "   "}}));
}

// Captured browser data must not be able to end a header line early and add
// headers (or a whole request) of its own.
TEST(HeaderBuilderTest, RefusesHeadersThatCouldInjectLines) {
    struct Case {
        const char* what;
        Source source;
        const char* droppedName;
    };
    auto with = [](auto change) {
        Source source = fullSource();
        change(source);
        return source;
    };
    // The NUL case passes a length of 5 because std::string would otherwise stop at the NUL and
    // hold only a=1.
    const Case cases[] = {
        {"line feed in an extra Origin", with([](Source& s) { s.extraHeaders["Origin"] = "a\nX-Evil: 1"; }), "Origin"},
        {"carriage return in Authorization",
         with([](Source& s) { s.extraHeaders["Authorization"] = "Bearer t\rX: 1"; }), "Authorization"},
        {"line feed in the referrer", with([](Source& s) { s.referrer = "https://a/\nX-Evil: 1"; }), "Referer"},
        {"carriage return in the user agent", with([](Source& s) { s.userAgent = "UA\r\nX: 1"; }), "User-Agent"},
        {"NUL in the cookie", with([](Source& s) { s.cookie = std::string("a=1\0b", 5); }), "Cookie"},
    };
    // An unchanged fullSource gives five headers, so four left means exactly one was dropped.
    for (const auto& c : cases) {
        const auto headers = HeaderBuilder::headers(c.source);
        EXPECT_EQ(headers.count(c.droppedName), 0u) << c.what;
        // Only the unsafe header goes; the rest of the request is kept.
        EXPECT_EQ(headers.size(), 4u) << c.what;
    }
}

}  // namespace
}  // namespace tavro
