#include "core/model/source.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

struct UrlCase {
    const char* input;
    const char* expected;
};

TEST(SourceTest, RedactedURLStripsCredentialsAndKeepsTheRest) {
    const std::vector<UrlCase> cases = {
        // user information, a token item and a fragment go; other items stay
        {"https://user:secret@example.com/video.mp4?token=abc&quality=720#t=10",
         "https://example.com/video.mp4?quality=720"},
        {"https://user@example.com/a", "https://example.com/a"},
        {"https://:pw@example.com/a", "https://example.com/a"},
        // only sensitive items, or a bare "?": no query and no "?" remain
        {"https://cdn.example.com/v.m3u8?Signature=x&Key-Pair-Id=y&Policy=z",
         "https://cdn.example.com/v.m3u8"},
        {"https://example.com/a?", "https://example.com/a"},
        {"https://example.com/a?#frag", "https://example.com/a"},
        // kept items keep their order
        {"https://e.example/p?b=2&X-Amz-Credential=c&a=1&access_token=t&z=26",
         "https://e.example/p?b=2&a=1&z=26"},
        // the query rule matches "session" only exactly
        {"https://e.example/p?usersession=1", "https://e.example/p?usersession=1"},
        {"https://e.example/p?session=1&SessionId=2&session_id=3&x=y", "https://e.example/p?x=y"},
        {"https://e.example/p?my-nonce=1&request_proof=2&expires=3&code=4&hdnea=5&sig=6&ok=7",
         "https://e.example/p?ok=7"},
        // keys are compared decoded and normalized
        {"https://e.example/p?acc%65ss_token=1&x=2", "https://e.example/p?x=2"},
        {"https://e.example/p?tok%00en=1&x=2", "https://e.example/p?x=2"},
        {"https://e.example/p?q=a%20b&token=1", "https://e.example/p?q=a%20b"},
        {"https://e.example/p?ACCESS.TOKEN=1&X_Goog_Signature=2&x=2", "https://e.example/p?x=2"},
        // a valueless item is judged by its name like any other
        {"https://e.example/p?flag&token", "https://e.example/p?flag"},
        // a fragment never survives, whatever it holds
        {"https://e.example/cb#access_token=abc", "https://e.example/cb"},
        // scheme, host, port and path keep their form
        {"HTTPS://Example.COM:8443/A/B.mp4?Q=1", "HTTPS://Example.COM:8443/A/B.mp4?Q=1"},
        {"http://[::1]:8080/x?sig=1&a=2", "http://[::1]:8080/x?a=2"},
        {"http://127.0.0.1/seg%20one.ts", "http://127.0.0.1/seg%20one.ts"},
        // an internationalised host shows the name it is sent to
        {"https://Bücher.example/a?token=1&q=2", "https://bücher.example/a?q=2"},
        // not an http(s) URL with a host: nothing usable
        {"", ""},
        {"ftp://example.com/file.mp4", ""},
        {"file:///etc/passwd", ""},
        {"/relative/path?token=1", ""},
        {"relative.mp4", ""},
        {"http:/path/only", ""},
        {"https:///no-host?token=1", ""},
        {"javascript:alert(1)", ""},
        {"https://exa mple.com/", ""},
        {" https://example.com/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Source::redactedURL(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(SourceTest, RedactedURLNeverKeepsSensitiveMaterial) {
    const std::vector<const char*> inputs = {
        "https://user:pw@e.example/a?token=1&b=2#c",
        "http://e.example/?X-Amz-Security-Token=1&X-Amz-Signature=2&response-type=x",
        "https://e.example/?hdnts=exp%3D1~acl%3D%2F*~hmac%3Dabc&id=3",
        "https://e.example/?googleaccessid=a&Expires=1&signature=x",
    };
    for (const char* input : inputs) {
        const std::string redacted = Source::redactedURL(input);
        EXPECT_FALSE(redacted.empty()) << input;
        EXPECT_FALSE(detail::containsSensitiveURLMaterial(redacted)) << redacted;
        // Redacting twice changes nothing more.
        EXPECT_EQ(Source::redactedURL(redacted), redacted) << input;
    }
}

struct NameCase {
    const char* name;
    bool sensitive;
};

TEST(SourceTest, SensitiveHeaderNames) {
    const std::vector<NameCase> cases = {
        {"Authorization", true},      {"Proxy-Authorization", true}, {"Cookie", true},
        {"Set-Cookie", true},         {"X-Auth", true},              {"X-Api-Key", true},
        {"x_access_key", true},       {"Client-Secret", true},       {"pwd", true},
        {"Key", true},                {"Signing-Key", true},         {"X-Auth-Token", true},
        {"X-CSRF-Token", true},       {"UserSession", true},         {"X-User-Password", true},
        {"x-passwd-hint", true},      {"X-Goog-Credential", true},   {"X-Request-Proof", true},
        {"my-api-key-v2", true},      {"X-Private-Key-Id", true},    {"Amz-Signature", true},
        {"X-Secret", true},           {"AUTHORIZATION", true},
        {"Accept-Language", false},   {"User-Agent", false},         {"Range", false},
        {"X-Nonce", false},           {"Keyboard", false},           {"Author", false},
        {"Origin", false},            {"", false},                   {"---", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::isSensitiveHeaderName(c.name), c.sensitive) << "header: " << c.name;
    }
}

TEST(SourceTest, SensitiveQueryKeys) {
    const std::vector<NameCase> cases = {
        {"Signature", true},       {"X-Amz-Credential", true}, {"access_token", true},
        {"my-nonce", true},        {"token", true},            {"id_token", true},
        {"client_secret", true},   {"Key-Pair-Id", true},      {"Policy", true},
        {"code", true},            {"password", true},         {"session", true},
        {"sessionid", true},       {"csrf_token_v2", true},    {"request-proof", true},
        {"apiKey", true},          {"signed", true},           {"xgoogcredential", true},
        {"usersession", false},    {"userpassword", false},    {"session_key", false},
        {"key", false},            {"quality", false},         {"author", false},
        {"codec", false},          {"expiry", false},          {"nonce_count", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::isSensitiveQueryKey(c.name), c.sensitive) << "query key: " << c.name;
    }
}

TEST(SourceTest, ContainsSensitiveURLMaterial) {
    const std::vector<NameCase> cases = {
        {"https://e.example/a?token=1", true},
        {"https://u:p@e.example/a", true},
        {"https://u@e.example/a", true},
        // no scheme test here: credentials in any parsed URL count
        {"ftp://u:p@e.example/a", true},
        {"/path?signature=1", true},
        {"https://e.example/a?quality=720", false},
        {"https://e.example/a#token=1", false},
        {"", false},
        // text that does not parse counts by what it shows: a link a browser
        // still sends must not be stored as if it carried nothing
        {"https://e.example/a b?token=1", true},
        {"https://e.example/a b?quality=720&X-Amz-Signature=2", true},
        {"https://e.example/a b#access_token=1", true},
        {"https://a@b@e.example/a", true},
        {"https://e.example/a b?tok%65n=1", true},
        {"https://e.example/a b?quality=720", false},
        {"https://e.example/token b", false},
        {"not a link at all", false},
        // an internationalised host parses like any other
        {"https://bücher.example/a?token=1", true},
        {"https://bücher.example/a?quality=720", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::containsSensitiveURLMaterial(c.name), c.sensitive) << c.name;
    }
}

Source plainSource() {
    return Source{.url = "https://media.example/v.mp4", .referrer = "https://page.example/watch",
                  .userAgent = "UA/1.0"};
}

TEST(SourceTest, HasTransferCredentials) {
    struct Case {
        const char* what;
        Source source;
        bool expected;
    };
    auto with = [](auto change) {
        Source s = plainSource();
        change(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"clean", plainSource(), false},
        {"cookie", with([](Source& s) { s.cookie = "sid=1"; }), true},
        {"white-space cookie", with([](Source& s) { s.cookie = " "; }), true},
        {"sensitive header", with([](Source& s) { s.extraHeaders["X-Auth-Token"] = "t"; }), true},
        {"harmless header", with([](Source& s) { s.extraHeaders["Accept-Language"] = "en"; }), false},
        {"url token", with([](Source& s) { s.url += "?token=1"; }), true},
        {"url user", with([](Source& s) { s.url = "https://u:p@media.example/v.mp4"; }), true},
        {"referrer user", with([](Source& s) { s.referrer = "https://me:pw@page.example/"; }), true},
        {"referrer signature", with([](Source& s) { s.referrer += "?sig=abc"; }), true},
        {"unparsable url with a token", with([](Source& s) { s.url = "https://e.example/a b?token=1"; }), true},
        {"unparsable url without one", with([](Source& s) { s.url = "https://e.example/a b?q=1"; }), false},
        {"flag alone", with([](Source& s) { s.credentialRefreshRequired = true; }), false},
        {"user agent with token", with([](Source& s) { s.userAgent = "token=1"; }), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.source.hasTransferCredentials(), c.expected) << c.what;
        // A redacted copy never carries credentials, and it is flagged exactly
        // when the original carried some (or was flagged already).
        const Source redacted = c.source.redacted();
        EXPECT_FALSE(redacted.hasTransferCredentials()) << c.what;
        const bool flagged = c.expected || c.source.credentialRefreshRequired.value_or(false);
        EXPECT_EQ(redacted.needsCredentialRefresh(), flagged) << c.what;
        EXPECT_EQ(redacted.credentialRefreshRequired, flagged ? std::optional<bool>(true) : std::nullopt)
            << c.what;
    }
}

TEST(SourceTest, NeedsCredentialRefresh) {
    Source s = plainSource();
    EXPECT_FALSE(s.needsCredentialRefresh());
    s.credentialRefreshRequired = false;
    EXPECT_FALSE(s.needsCredentialRefresh());
    s.credentialRefreshRequired = true;
    EXPECT_TRUE(s.needsCredentialRefresh());
    // Fresh credentials arrived: nothing more to capture.
    s.cookie = "sid=2";
    EXPECT_FALSE(s.needsCredentialRefresh());
}

TEST(SourceTest, RedactedStripsSecretsAndKeepsTheRest) {
    Source s{
        .url = "https://u:p@media.example/v.mp4?token=abc&q=hd#frag",
        .referrer = "https://page.example/watch?v=1&session=9",
        .userAgent = "Mozilla/5.0 Test",
        .cookie = "sid=secret",
        .extraHeaders = {{"X-Auth-Token", "t"}, {"Accept-Language", "en"}, {"Authorization", "Bearer x"},
                         {"X-Api-Key", "k"}, {"Origin", "https://page.example"}},
    };
    const Source r = s.redacted();
    EXPECT_EQ(r.url, "https://media.example/v.mp4?q=hd");
    EXPECT_EQ(r.referrer, "https://page.example/watch?v=1");
    EXPECT_EQ(r.userAgent, "Mozilla/5.0 Test");
    EXPECT_EQ(r.cookie, "");
    EXPECT_EQ(r.extraHeaders, (std::map<std::string, std::string>{
                                  {"Accept-Language", "en"}, {"Origin", "https://page.example"}}));
    EXPECT_EQ(r.credentialRefreshRequired, std::optional<bool>(true));
    EXPECT_TRUE(r.needsCredentialRefresh());
    // The JSON of the redacted copy holds none of the secrets.
    const std::string text = Json(r).dump();
    for (const char* secret : {"abc", "secret", "Bearer", "session", "frag", "u:p"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
}

TEST(SourceTest, RedactedFlag) {
    Source s = plainSource();
    s.credentialRefreshRequired = false;
    EXPECT_EQ(s.redacted().credentialRefreshRequired, std::nullopt);
    s.credentialRefreshRequired = std::nullopt;
    EXPECT_EQ(s.redacted().credentialRefreshRequired, std::nullopt);
    s.credentialRefreshRequired = true;
    EXPECT_EQ(s.redacted().credentialRefreshRequired, std::optional<bool>(true));
    EXPECT_TRUE(s.redacted().needsCredentialRefresh());
    // A clean source's URLs come through unchanged.
    EXPECT_EQ(s.redacted().url, s.url);
    EXPECT_EQ(s.redacted().referrer, s.referrer);
}

TEST(SourceTest, RedactedUnusableURLsBecomeEmpty) {
    Source s = plainSource();
    s.url = "ftp://u:p@e.example/file";
    s.referrer = "";
    const Source r = s.redacted();
    EXPECT_EQ(r.url, "");
    EXPECT_EQ(r.referrer, "");
    EXPECT_EQ(r.credentialRefreshRequired, std::optional<bool>(true));
}

TEST(SourceTest, RedactedLinksThatCarriedCredentialsAskForFreshOnes) {
    // Whether the link parses or not, a stored copy that lost a credential
    // is flagged, so a restored row asks for fresh credentials.
    for (const char* url : {"https://bücher.example/a?token=1", "https://e.example/a b?token=1"}) {
        SCOPED_TRACE(url);
        Source s = plainSource();
        s.url = url;
        EXPECT_TRUE(s.hasTransferCredentials());
        const Source r = s.redacted();
        EXPECT_FALSE(r.hasTransferCredentials());
        EXPECT_EQ(r.credentialRefreshRequired, std::optional<bool>(true));
        EXPECT_TRUE(r.needsCredentialRefresh());
    }
    Source international = plainSource();
    international.url = "https://bücher.example/a?token=1";
    EXPECT_EQ(international.redacted().url, "https://bücher.example/a");
}

TEST(SourceTest, EqualityComparesHeadersAsMaps) {
    Source a = plainSource();
    Source b = plainSource();
    a.extraHeaders = {{"A", "1"}, {"B", "2"}};
    b.extraHeaders.emplace("B", "2");
    b.extraHeaders.emplace("A", "1");
    EXPECT_EQ(a, b);
    b.credentialRefreshRequired = false;
    EXPECT_NE(a, b);  // absent differs from false
}

TEST(SourceTest, JsonRoundTrip) {
    Source s{.url = "https://e.example/v.mp4", .referrer = "", .userAgent = "UA", .cookie = "c=1",
             .extraHeaders = {{"Accept", "*/*"}}, .credentialRefreshRequired = false};
    const Json j = s;
    EXPECT_EQ(j, Json::parse(R"({"url":"https://e.example/v.mp4","referrer":"","userAgent":"UA",
        "cookie":"c=1","extraHeaders":{"Accept":"*/*"},"credentialRefreshRequired":false})"));
    EXPECT_EQ(j.get<Source>(), s);

    // Absent flag is left out; empty headers are written as an empty object.
    const Json bare = plainSource();
    EXPECT_FALSE(bare.contains("credentialRefreshRequired"));
    EXPECT_TRUE(bare.at("extraHeaders").is_object());
    EXPECT_TRUE(bare.at("extraHeaders").empty());
    EXPECT_EQ(bare.get<Source>(), plainSource());
}

TEST(SourceTest, JsonDecoding) {
    const Json base = Json::parse(
        R"({"url":"u","referrer":"r","userAgent":"a","cookie":"","extraHeaders":{}})");
    EXPECT_EQ(base.get<Source>().credentialRefreshRequired, std::nullopt);

    Json withNull = base;
    withNull["credentialRefreshRequired"] = nullptr;
    withNull["unknownKey"] = 42;
    EXPECT_EQ(withNull.get<Source>(), base.get<Source>());

    for (const char* key : {"url", "referrer", "userAgent", "cookie", "extraHeaders"}) {
        Json missing = base;
        missing.erase(key);
        EXPECT_THROW(missing.get<Source>(), JsonDecodeError) << "missing " << key;
        Json null = base;
        null[key] = nullptr;
        EXPECT_THROW(null.get<Source>(), JsonDecodeError) << "null " << key;
    }

    const std::vector<std::pair<const char*, Json>> wrongTypes = {
        {"url", 1},
        {"cookie", false},
        {"extraHeaders", Json::array()},
        {"extraHeaders", Json{{"X", 1}}},
        {"extraHeaders", Json{{"X", nullptr}}},
        {"credentialRefreshRequired", "true"},
        {"credentialRefreshRequired", 1},
    };
    for (const auto& [key, value] : wrongTypes) {
        Json bad = base;
        bad[key] = value;
        EXPECT_THROW(bad.get<Source>(), JsonDecodeError) << key << " = " << value.dump();
    }
    EXPECT_THROW(Json::array().get<Source>(), JsonDecodeError);
}

}  // namespace
}  // namespace tavro
