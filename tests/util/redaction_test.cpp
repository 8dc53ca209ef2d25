#include "core/util/redaction.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/diagnostics/diagnostics.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

struct RedactionCase {
    const char* what;
    std::string input;
    std::string expected;
};

// Lines as the tools and components really produce them. Every secret in the
// input must be gone from the output; text around it stays byte for byte.
const std::vector<RedactionCase>& corpus() {
    static const std::vector<RedactionCase> cases = {
        // Ordinary text is left alone.
        {"empty", "", ""},
        {"yt-dlp unavailable", "ERROR: [youtube] dQw4w9WgXcQ: Video unavailable",
         "ERROR: [youtube] dQw4w9WgXcQ: Video unavailable"},
        {"yt-dlp http error", "ERROR: unable to download video data: HTTP Error 403: Forbidden",
         "ERROR: unable to download video data: HTTP Error 403: Forbidden"},
        {"ffmpeg protocol error", "[https @ 0x55d5c8a3e2c0] HTTP error 404 Not Found",
         "[https @ 0x55d5c8a3e2c0] HTTP error 404 Not Found"},
        {"curl refused", "curl: (7) Failed to connect to proxy.example.com port 3128 after 2 ms: Connection refused",
         "curl: (7) Failed to connect to proxy.example.com port 3128 after 2 ms: Connection refused"},
        {"plain URL", "Downloading https://media.example.com/videos/talk.mp4 (12.5 MB)",
         "Downloading https://media.example.com/videos/talk.mp4 (12.5 MB)"},
        {"URL with harmless query", "GET https://example.com/watch?v=abc123&t=42 failed",
         "GET https://example.com/watch?v=abc123&t=42 failed"},
        {"balanced parentheses stay in the URL", "See https://en.wikipedia.org/wiki/Foo_(bar) for more",
         "See https://en.wikipedia.org/wiki/Foo_(bar) for more"},
        {"question in prose after a URL", "Visit https://example.com/help or ask? maybe",
         "Visit https://example.com/help or ask? maybe"},
        {"non-ASCII title", "Merging formats into \"Vidéo – Été 2024 (1080p).mp4\"",
         "Merging formats into \"Vidéo – Été 2024 (1080p).mp4\""},
        {"short JWT-like runs", "ref eyJabcdefg.abcdefgh.abcdefgh kept", "ref eyJabcdefg.abcdefgh.abcdefgh kept"},
        {"non-ASCII URL without secrets", "Opening https://ja.example.org/wiki/東京?q=été&a=1&&b",
         "Opening https://ja.example.org/wiki/東京?q=été&a=1&&b"},
        {"internationalised host shows the name it is sent to",
         "GET https://user:pw@Bücher.example/v?token=abc&q=2 failed", "GET https://bücher.example/v?q=2 failed"},
        {"keyframe is not key", "https://cdn.example.com/v.mp4?keyframe=12", "https://cdn.example.com/v.mp4?keyframe=12"},

        // URLs.
        {"user info, token and fragment", "https://user:pw@example.com/v?token=abc&quality=hd#t=10",
         "https://example.com/v?quality=hd"},
        {"only sensitive items lose the question mark",
         "https://example.com/v?X-Amz-Signature=1&Access_Token=2&client_nonce=3&Key=4",
         "https://example.com/v"},
        {"ffmpeg opening a signed segment",
         "[hls @ 0x5600] Opening 'https://cdn.example.com/seg-12.ts?token=abc123&quality=720' for reading",
         "[hls @ 0x5600] Opening 'https://cdn.example.com/seg-12.ts?quality=720' for reading"},
        {"ffmpeg input with policy",
         "Input #0, hls, from 'https://cdn.example.com/master.m3u8?policy=eyJhbGciOi&keyframe=1':",
         "Input #0, hls, from 'https://cdn.example.com/master.m3u8?keyframe=1':"},
        {"signed CloudFront URL",
         "GET https://d111111abcdef8.cloudfront.net/video/master.m3u8?Expires=1700000000&Signature=abcDEF~123&Key-Pair-Id=K2JCJMDEHXQW5F failed",
         "GET https://d111111abcdef8.cloudfront.net/video/master.m3u8?Expires=1700000000 failed"},
        {"presigned S3 URL",
         "https://bucket.s3.amazonaws.com/a.mp4?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20240101%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20240101T000000Z&X-Amz-Expires=3600&X-Amz-SignedHeaders=host&X-Amz-Signature=abcdef0123456789",
         "https://bucket.s3.amazonaws.com/a.mp4?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Date=20240101T000000Z&X-Amz-Expires=3600&X-Amz-SignedHeaders=host"},
        {"signed Google Storage URL",
         "https://storage.googleapis.com/b/o.mp4?GoogleAccessId=svc%40proj.iam.gserviceaccount.com&Expires=1700000000&Signature=abc%2Bdef",
         "https://storage.googleapis.com/b/o.mp4?Expires=1700000000"},
        {"Akamai token", "https://a.akamaihd.net/x/master.m3u8?hdnts=exp=1700000000~acl=/*~hmac=0123abcd",
         "https://a.akamaihd.net/x/master.m3u8"},
        {"full stop after a URL", "Download https://example.com/v.mp4?sig=abc.", "Download https://example.com/v.mp4."},
        {"URL in parentheses", "see (https://example.com/a?token=x).", "see (https://example.com/a)."},
        {"space-broken query", "https://example.com/watch ?token=abc&t=10", "https://example.com/watch ?t=10"},
        {"space-broken query after a word", "https://example.com/watch then x?session=abc&t=10",
         "https://example.com/watch then x?t=10"},
        {"space-broken fragment", "https://example.com/page view#access_token=xyz", "https://example.com/page view"},
        {"malformed escape takes the textual route", "https://u:p@example.com/a?to%zzken=1&q=2#f",
         "https://example.com/a?q=2"},
        {"SOCKS proxy with password", "Using proxy socks5h://alice:s3cr3t@proxy.example.com:1080 for requests",
         "Using proxy socks5h://proxy.example.com:1080 for requests"},
        {"yt-dlp verbose proxy argument",
         "[debug] Command-line config: ['--cookies', '/home/u/cookies.txt', '--proxy', 'http://u:p@127.0.0.1:3128']",
         "[debug] Command-line config: ['--cookies', '/home/u/cookies.txt', '--proxy', 'http://127.0.0.1:3128']"},
        {"proxy environment assignment", "http_proxy=http://bob:hunter2@10.0.0.1:8080", "http_proxy=<redacted>"},

        // URLs inside escaped JSON lose the same secrets.
        {"JSON-escaped URL", R"({"url":"https:\/\/user:pw@example.com\/v?token=abc&quality=hd#t=10","n":1})",
         R"({"url":"https:\/\/example.com\/v?quality=hd","n":1})"},
        {"JSON-escaped URL with only sensitive items", R"(GET https:\/\/cdn.example.com\/seg.ts?X-Amz-Signature=1 failed)",
         R"(GET https:\/\/cdn.example.com\/seg.ts failed)"},
        {"JSON-escaped URL without secrets stays", R"("https:\/\/example.com\/watch?v=abc123&t=42")",
         R"("https:\/\/example.com\/watch?v=abc123&t=42")"},
        {"JSON-escaped URL ends at another escape", R"("SOCKS5H:\/\/alice:s3cr3t@proxy.example.com:1080\"x")",
         R"("SOCKS5H:\/\/proxy.example.com:1080\"x")"},
        {"escaped slashes after a word that is no scheme", R"(ftp:\/\/h\/?token=x ok https:\/\/e.com\/?sig=abc)",
         R"(ftp:\/\/h\/?token=x ok https:\/\/e.com\/)"},

        // Headers and credentials.
        {"cookie header", "Cookie: SID=31d4d96e407aad42; lang=en-US", "<redacted-header>"},
        {"authorization header", "Authorization: Bearer abc.def", "<redacted-header>"},
        {"curl proxy authorization", "> Proxy-Authorization: Basic YWxpY2U6c2VjcmV0", "> <redacted-header>"},
        {"header inside a request dump",
         "GET /x HTTP/1.1\r\nHost: a\r\nSet-Cookie: a=b\r\nAccept: */*",
         "GET /x HTTP/1.1\r\nHost: a\r\n<redacted-header>\r\nAccept: */*"},
        {"X-Cookie keeps its prefix", "X-Cookie: abc", "X-<redacted-header>"},
        {"set-cookie mid-line", "response had set-cookie: session=abc; Path=/", "response had <redacted-header>"},
        {"escaped line break ends a header value", R"("Authorization: Bearer abc.def\nUser-Agent: curl\/8.1")",
         R"("<redacted-header>\nUser-Agent: curl\/8.1")"},
        {"header after an escaped line break", R"(Cookie: SID=31d4d96e407aad42; lang=en\r\nCookie: tz=1\nAccept: *)",
         R"(<redacted-header>\r\n<redacted-header>\nAccept: *)"},
        {"an escaped backslash is no line break", R"(Cookie: path=C:\\new\\x)", "<redacted-header>"},
        {"bearer in prose", "the server wants bearer abc123xyz now", "the server wants <redacted-credential> now"},
        {"basic credential", "retrying with Basic dXNlcjpwYXNz", "retrying with <redacted-credential>"},

        // Assignments, tokens, keys.
        {"JSON password", "{\"password\": \"hunter2\", \"user\": \"bob\"}",
         "{\"password\": <redacted>, \"user\": \"bob\"}"},
        {"query-like password", "user=bob&password=hunter2&next=/home", "user=bob&password=<redacted>&next=/home"},
        {"key caught by its ending", "x_apikey=zzz9 and api_key: abcd1234", "x_apikey=<redacted> and api_key: <redacted>"},
        {"single-quoted secret", "secret='a b c' left", "secret=<redacted> left"},
        {"JWT", "refresh failed for eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c",
         "refresh failed for <redacted-jwt>"},
        {"id_token assignment wins over JWT",
         "id_token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fw",
         "id_token=<redacted>"},
        {"AWS access key", "using AKIAIOSFODNN7EXAMPLE for upload", "using <redacted-access-key> for upload"},
        // A credential's word is all that gives it away, in any case, and a
        // caseless match takes other scripts' forms of its letters too.
        {"credential word in prose", "retrying with bearer abcDEF~123 now", "retrying with <redacted-credential> now"},
        {"credential word in capitals", "sent BASIC YWxpY2U6c2VjcmV0 twice", "sent <redacted-credential> twice"},
        {"credential word with a long s", "sent ba\u017Fic dXNlcjpwYXNz twice", "sent <redacted-credential> twice"},
    };
    return cases;
}

TEST(RedactionTest, RealisticLines) {
    for (const auto& c : corpus()) {
        EXPECT_EQ(redaction::redact(c.input), c.expected) << c.what;
        // The second name is the same operation.
        EXPECT_EQ(redaction::redactURL(c.input), c.expected) << c.what;
        EXPECT_EQ(Diagnostics::redact(c.input), c.expected) << c.what;
    }
}

TEST(RedactionTest, NoSecretSurvives) {
    // Every secret value planted in the corpus above.
    const std::vector<std::string> secrets = {
        "user:pw",     "token=abc",       "abc123&",     "abcDEF~123",       "K2JCJMDEHXQW5F",
        "aws4_request", "abcdef0123456789", "svc%40proj",  "abc%2Bdef",        "hmac=0123abcd",
        "sig=abc",     "token=x",         "s3cr3t",      "u:p@",             "hunter2",
        "31d4d96e407aad42", "YWxpY2U6c2VjcmV0", "abc123xyz", "dXNlcjpwYXNz", "zzz9",
        "abcd1234",    "a b c",           "SflKxwRJSMeKKF2QT4fw", "AKIAIOSFODNN7EXAMPLE", "xyz",
        "session=abc", "policy=eyJ",      "to%zzken",    "tz=1",             "C:",
    };
    for (const auto& c : corpus()) {
        const std::string out = redaction::redact(c.input);
        for (const auto& secret : secrets) {
            if (c.expected.find(secret) != std::string::npos) continue;  // ordinary text that looks alike
            EXPECT_EQ(out.find(secret), std::string::npos) << c.what << " leaks " << secret;
        }
    }
}

TEST(RedactionTest, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(redaction::redact("caf\xC3 token https://e.com/?key=1"), "caf\xEF\xBF\xBD token https://e.com/");
}

TEST(RedactionTest, LongTokenRunsAreSearchedToTheEnd) {
    // Runs long enough that a pattern saving a state per character gives up.
    const std::string run(400'000, 'a');
    const std::string jwtHead = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"eyJ" + run, "eyJ" + run},
        {"id " + jwtHead + run + " end", "id <redacted-jwt> end"},
        {"pwd=" + run + " end", "pwd=<redacted> end"},
        {"https://e.com/" + run + "?token=1 " + run, "https://e.com/" + run + " " + run},
        {"https:\\/\\/e.com\\/" + run + "?token=1 " + run, "https:\\/\\/e.com\\/" + run + " " + run},
        {"Cookie: " + run + "\\nAccept: " + run, "<redacted-header>\\nAccept: " + run},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string out = redaction::redact(cases[i].first);
        EXPECT_TRUE(out == cases[i].second) << "case " << i << " gave " << out.size() << " bytes starting "
                                            << out.substr(0, 40);
    }
}

TEST(RedactionTest, FieldNameRules) {
    struct Case {
        std::string name;
        bool urlSensitive;
        bool structuredSensitive;
    };
    const std::vector<Case> cases = {
        {"X-Amz-Signature", true, true}, {"x_amz_signature", true, true}, {"xAmzSignature", true, true},
        {"Access_Token", true, true},    {"client_nonce", true, true},    {"Key", true, true},
        {"keyframe", false, false},      {"quality", false, false},       {"apiKey", true, true},
        {"Cookie", true, true},          {"http_proxy", false, true},     {"server_nonce", true, true},
        {"sid", true, false},            {"code", true, false},           {"my_password_hint", false, true},
        {"clientProof", true, true},     {"Set-Cookie", false, true},     {"Expires", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redaction::isSensitiveURLField(c.name), c.urlSensitive) << c.name;
        EXPECT_EQ(redaction::isSensitiveStructuredField(c.name), c.structuredSensitive) << c.name;
    }
    EXPECT_EQ(redaction::normalizeFieldName("X-Amz-Signature"), "xamzsignature");
}

TEST(RedactionTest, SanitizeExtraDropsSensitiveNamesAndRedactsValues) {
    const std::map<std::string, std::string> extra = {
        {"apiKey", "k"},
        {"Cookie", "SID=1"},
        {"http_proxy", "http://u:p@h:1"},
        {"server_nonce", "n"},
        {"quality", "https://cdn.example.com/v.m3u8?token=1&q=hd"},
        {"host", "cdn.example.com"},
    };
    const std::map<std::string, std::string> expected = {
        {"quality", "https://cdn.example.com/v.m3u8?q=hd"},
        {"host", "cdn.example.com"},
    };
    EXPECT_EQ(redaction::sanitizeExtra(extra), expected);
}

}  // namespace
}  // namespace tavro
