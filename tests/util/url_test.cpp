#include "core/util/url.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tavro {

void PrintTo(const Url& url, std::ostream* os) {
    auto part = [&](const char* name, const std::optional<std::string>& value) {
        *os << name << "=" << (value ? "\"" + *value + "\"" : std::string("-")) << " ";
    };
    part("scheme", url.scheme);
    part("user", url.user);
    part("password", url.password);
    part("host", url.host);
    *os << "port=" << (url.port ? std::to_string(*url.port) : "-") << " path=\"" << url.path << "\" ";
    part("query", url.query);
    part("fragment", url.fragment);
}

namespace TAVRO_TEST_FILE_SCOPE {

using std::nullopt;

TEST(UrlTest, ParsesComponentsAndWritesThemBack) {
    struct Case {
        const char* text;
        Url url;
    };
    const Case cases[] = {
        {"https://user:p%40ss@Example.COM:8443/a/b%20c?x=1&y#frag",
         {"https", "user", "p%40ss", "Example.COM", 8443, "/a/b%20c", "x=1&y", "frag"}},
        {"http://[2001:db8::1]:8080/", {"http", nullopt, nullopt, "[2001:db8::1]", 8080, "/", nullopt, nullopt}},
        {"http://[::ffff:192.0.2.1]/x", {"http", nullopt, nullopt, "[::ffff:192.0.2.1]", nullopt, "/x", nullopt, nullopt}},
        {"HTTP://192.168.0.1:0/", {"HTTP", nullopt, nullopt, "192.168.0.1", 0, "/", nullopt, nullopt}},
        {"ftp://anonymous@ftp.example.org/pub/file.txt",
         {"ftp", "anonymous", nullopt, "ftp.example.org", nullopt, "/pub/file.txt", nullopt, nullopt}},
        {"file:///etc/hosts", {"file", nullopt, nullopt, "", nullopt, "/etc/hosts", nullopt, nullopt}},
        {"mailto:someone@example.org", {"mailto", nullopt, nullopt, nullopt, nullopt, "someone@example.org", nullopt, nullopt}},
        {"blob:https://example.org/1234", {"blob", nullopt, nullopt, nullopt, nullopt, "https://example.org/1234", nullopt, nullopt}},
        {"http://@h/", {"http", "", nullopt, "h", nullopt, "/", nullopt, nullopt}},
        {"http://:pw@h", {"http", "", "pw", "h", nullopt, "", nullopt, nullopt}},
        {"http://u:@h", {"http", "u", "", "h", nullopt, "", nullopt, nullopt}},
        {"https://h?q=1#", {"https", nullopt, nullopt, "h", nullopt, "", "q=1", ""}},
        {"https://h/?", {"https", nullopt, nullopt, "h", nullopt, "/", "", nullopt}},
        {"https://h/a#b#c?d", {"https", nullopt, nullopt, "h", nullopt, "/a", nullopt, "b#c?d"}},
        {"https://h/a?b?c=/d", {"https", nullopt, nullopt, "h", nullopt, "/a", "b?c=/d", nullopt}},
        // What browsers leave raw is kept as written, a stray "%" too.
        {"https://h/a|b{c}[d]^?x=[1]|\"%zz", {"https", nullopt, nullopt, "h", nullopt, "/a|b{c}[d]^", "x=[1]|\"%zz", nullopt}},
        {"https://h.test/a;p=1,2/*!$'()", {"https", nullopt, nullopt, "h.test", nullopt, "/a;p=1,2/*!$'()", nullopt, nullopt}},
        // Relative references.
        {"//cdn.test/x.js", {nullopt, nullopt, nullopt, "cdn.test", nullopt, "/x.js", nullopt, nullopt}},
        {"/abs/path?q", {nullopt, nullopt, nullopt, nullopt, nullopt, "/abs/path", "q", nullopt}},
        {"seg-1.ts", {nullopt, nullopt, nullopt, nullopt, nullopt, "seg-1.ts", nullopt, nullopt}},
        {"../up/x:y", {nullopt, nullopt, nullopt, nullopt, nullopt, "../up/x:y", nullopt, nullopt}},
        {"?only", {nullopt, nullopt, nullopt, nullopt, nullopt, "", "only", nullopt}},
        {"#frag", {nullopt, nullopt, nullopt, nullopt, nullopt, "", nullopt, "frag"}},
        {"", {}},
        {"1abc:x", {nullopt, nullopt, nullopt, nullopt, nullopt, "1abc:x", nullopt, nullopt}},  // not a scheme
        {"//", {nullopt, nullopt, nullopt, "", nullopt, "", nullopt, nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = Url::parse(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.url);
        EXPECT_EQ(parsed->toString(), c.text);
        EXPECT_EQ(Url::parse(parsed->toString()), parsed);
    }
}

TEST(UrlTest, LenientFormsAreNormalisedOnParse) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h:/p", "http://h/p"},        // an empty port is the default port
        {"http://h:0080/p", "http://h:80/p"},
        {"https://h/vidéo ü?t=ä#ö", nullptr},  // contains a space: refused
        {"https://h/vidéo?t=ä#ö", "https://h/vid%C3%A9o?t=%C3%A4#%C3%B6"},
        {"https://ü:ö@h/", "https://%C3%BC:%C3%B6@h/"},
    };
    for (const auto& [text, written] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = Url::parse(text);
        if (!written) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->toString(), written);
        EXPECT_EQ(Url::parse(written), parsed);
    }
    EXPECT_EQ(Url::parse("https://h/vid%C3%A9o")->decodedPath(), "/vidéo");
}

TEST(UrlTest, RefusesMalformedText) {
    const char* cases[] = {
        "http://exa mple.com/", " http://x/", "http://x/ ", "http://x/\t", "http://x/a\nb", "http://x/\r",
        "http://x/\x7f",
        "http://h:65536/", "http://h:99999999999999999999/", "http://h:8a/", "http://h:-1/", "http://h:1:2/",
        "http://:80/", "http://user@/", "http://:@/", "http://:/", "http:///x", "HTTPS://?q", "https://",
        "http://[::1/", "http://[::1]x/", "http://[g::1]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[]/",
        "http://[fe80::1%25eth0]/", "http://[v1.x]/", "http://::1/",
        "http://a@b@c/", "http://good.test\\@evil.test/", "http:\\\\evil.test\\", "http:/\\evil.test/",
        "http:/h/", "https:h", "HTTP:", "http:?x", "http://ex%61mple.com/",
        "http://h<>/", "http://h\"/", "http://h{}/", "http://[::1]]/",
    };
    for (const char* text : cases) EXPECT_FALSE(Url::parse(text)) << text;
    EXPECT_FALSE(Url::parse(std::string_view("http://x/\0y", 11)));
}

TEST(UrlTest, InternationalisedHostsAreSentInTheirAsciiForm) {
    struct Case {
        const char* text;
        const char* host;   // what is sent and compared
        const char* sent;   // toString()
        const char* shown;  // displayString(): the name the sent host stands for
    };
    const Case cases[] = {
        {"https://bücher.example/a?token=1", "xn--bcher-kva.example", "https://xn--bcher-kva.example/a?token=1",
         "https://bücher.example/a?token=1"},
        // Case is folded in the shown form too: it names the host contacted.
        {"http://u:p@BÜCHER.Example:8080/", "xn--bcher-kva.example", "http://u:p@xn--bcher-kva.example:8080/",
         "http://u:p@bücher.example:8080/"},
        // no transitional mapping: "ß" stays a letter of its own
        {"https://faß.de/", "xn--fa-hia.de", "https://xn--fa-hia.de/", "https://faß.de/"},
        {"https://例え.テスト/a", "xn--r8jz45g.xn--zckzah", "https://xn--r8jz45g.xn--zckzah/a",
         "https://例え.テスト/a"},
        // full-width and ideographic dots separate labels, and show as dots
        {"https://bücher。example/", "xn--bcher-kva.example", "https://xn--bcher-kva.example/",
         "https://bücher.example/"},
        {"https://bücher.example", "xn--bcher-kva.example", "https://xn--bcher-kva.example",
         "https://bücher.example"},
        // Look-alike letters that map to plain ASCII are shown as the ASCII
        // name they reach, never as typed.
        {"https://Ⓑⓐⓓ.example/", "bad.example", "https://bad.example/", "https://bad.example/"},
        {"https://ｅｘａｍｐｌｅ.com/", "example.com", "https://example.com/",
         "https://example.com/"},
        // Found by fuzzing: an upper-case letter beside a non-ASCII one was
        // shown as typed while the folded name was sent.
        {"https://cdnC\xD2\x91" "4/x", "xn--cdnc4-udf", "https://xn--cdnc4-udf/x", "https://cdnc\xD2\x91" "4/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->toString(), c.sent);
        EXPECT_EQ(url->displayString(), c.shown);
        EXPECT_EQ(url->displayHost.has_value(), std::string(c.sent) != c.shown);
        EXPECT_EQ(Url::parse(url->displayString()), url);
        const auto sent = Url::parse(url->toString());
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->host, c.host);
        EXPECT_FALSE(sent->displayHost);
        // The HTTP library connects to the same host.
        std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
        ASSERT_EQ(curl_url_set(handle.get(), CURLUPART_URL, url->toString().c_str(), 0), CURLUE_OK);
        char* host = nullptr;
        ASSERT_EQ(curl_url_get(handle.get(), CURLUPART_HOST, &host, 0), CURLUE_OK);
        EXPECT_EQ(std::string(host), c.host);
        curl_free(host);
    }
    // Relative references keep the base's host in both forms.
    const auto base = Url::parse("https://bücher.example/a/b");
    ASSERT_TRUE(base);
    const auto resolved = base->resolve("../c");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->toString(), "https://xn--bcher-kva.example/c");
    EXPECT_EQ(resolved->displayString(), "https://bücher.example/c");
    // An ASCII host has no second form.
    EXPECT_FALSE(Url::parse("https://Example.COM/")->displayHost);
}

TEST(UrlTest, RefusesInternationalisedHostsThatIdnaOrTheNameRulesRefuse) {
    const char* cases[] = {
        "http://b%C3%BCcher.example/",   // escaped: parsers disagree on decoding it
        "http://bü%63her.example/",      // escaped, with raw non-ASCII beside it
        "http://b\xC3" "cher.example/",  // not UTF-8
        "http://a\u200Db.example/",      // a joiner outside the context that allows it
        "http://\u05D0a.example/",       // right-to-left and left-to-right letters in one label
        "http://bü<cher.example/",       // a character outside the registered-name set
        "http://ü\u2100x.example/",      // maps to "a/c", whose "/" would end the host
    };
    for (const char* text : cases) EXPECT_FALSE(Url::parse(text)) << text;
}

// Credentials are scoped by the host found here; the HTTP library connects
// to the host it finds. Text that both accept must name the same host.
TEST(UrlTest, HostIsTheOneTheHttpLibraryConnectsTo) {
    const char* cases[] = {
        "http://good.test\\@evil.test/", "http://a@b@c/", "http://good.test@evil.test/", "http://u:p:q@h.test/",
        "http://ex%61mple.com/", "http:///evil.test/", "http:/evil.test/", "http:evil.test", "https://h.test?@evil.test/",
        "https://h.test#@evil.test/", "https://h.test/@evil.test", "https://[::1]:8443/", "http://H.Test:0080/",
        "http://h.test:/", "https://h.test;evil.test/", "http://[::1]@evil.test/", "http://evil.test%2F@good.test/",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
        const bool libraryAccepts = curl_url_set(handle.get(), CURLUPART_URL, text, 0) == CURLUE_OK;
        const auto url = Url::parse(text);
        if (!url || !libraryAccepts) continue;
        char* host = nullptr;
        char* port = nullptr;
        ASSERT_EQ(curl_url_get(handle.get(), CURLUPART_HOST, &host, 0), CURLUE_OK);
        ASSERT_EQ(curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT), CURLUE_OK);
        std::string libraryHost = host;
        for (char& c : libraryHost) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(url->lowercasedHost(), libraryHost);
        EXPECT_EQ(url->effectivePort(), std::atoi(port));
        curl_free(host);
        curl_free(port);
    }
}

TEST(UrlTest, Accessors) {
    const auto url = Url::parse("HTTPS://Us%65r:p%3Aw@WWW.Example.COM/Dir/File%20Name.MP4?a=1#x");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->isAbsolute());
    EXPECT_EQ(url->lowercasedScheme(), "https");
    EXPECT_EQ(url->lowercasedHost(), "www.example.com");
    EXPECT_EQ(url->effectivePort(), 443);
    EXPECT_EQ(url->decodedUser(), "User");
    EXPECT_EQ(url->decodedPassword(), "p:w");
    EXPECT_EQ(url->decodedPath(), "/Dir/File Name.MP4");
    EXPECT_EQ(url->lastPathSegment(), "File%20Name.MP4");

    const auto relative = Url::parse("a/b");
    EXPECT_FALSE(relative->isAbsolute());
    EXPECT_EQ(relative->lowercasedScheme(), "");
    EXPECT_EQ(relative->lowercasedHost(), "");
    EXPECT_EQ(relative->effectivePort(), nullopt);
    EXPECT_EQ(relative->decodedUser(), nullopt);
    EXPECT_EQ(relative->decodedPassword(), nullopt);

    const std::pair<const char*, std::optional<int>> ports[] = {
        {"http://h/", 80}, {"HTTP://h/", 80}, {"https://h/", 443}, {"http://h:8080/", 8080},
        {"https://h:80/", 80}, {"ftp://h/", nullopt}, {"ftp://h:2121/", 2121},
    };
    for (const auto& [text, port] : ports) EXPECT_EQ(Url::parse(text)->effectivePort(), port) << text;

    const std::pair<const char*, const char*> segments[] = {
        {"https://h", ""}, {"https://h/", ""}, {"https://h/a/b.mp4?x=/y", "b.mp4"}, {"https://h/a/b/", "b"},
        {"https://h/a//", "a"}, {"file.txt", "file.txt"}, {"", ""},
    };
    for (const auto& [text, segment] : segments) EXPECT_EQ(Url::parse(text)->lastPathSegment(), segment) << text;
}

TEST(UrlTest, QueryItemsAreDecoded) {
    struct Case {
        const char* text;
        std::vector<QueryItem> items;
    };
    const Case cases[] = {
        {"https://h/", {}},
        {"https://h/?", {}},
        {"https://h/?&&", {}},
        {"https://h/?a=1&b=&c&=d&&e=%20%2B+&f=x=y&%C3%A9=%E2%82%AC&g=%zz%4",
         {{"a", "1"}, {"b", ""}, {"c", nullopt}, {"", "d"}, {"e", " ++"}, {"f", "x=y"}, {"é", "€"}, {"g", "%zz%4"}}},
        {"https://h/?dup=1&dup=2#a=b", {{"dup", "1"}, {"dup", "2"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Url::parse(c.text)->queryItems(), c.items) << c.text;
}

TEST(UrlTest, SetQueryItemsEncodesNewItemsAndKeepsExistingOnesAsWritten) {
    auto url = Url::parse("https://h/p?sig=ab%2Bcd%2F%3D%3D&token=secret&q=a+b&Key=%41#top");
    ASSERT_TRUE(url);
    std::vector<QueryItem> kept;
    for (const auto& item : url->queryItems()) {
        if (item.name != "token") kept.push_back(item);
    }
    url->setQueryItems(kept);
    EXPECT_EQ(url->toString(), "https://h/p?sig=ab%2Bcd%2F%3D%3D&q=a+b&Key=%41#top");

    const std::vector<QueryItem> fresh = {
        {"a b", "c&d=e+f/ü?#"}, {"n=m", nullopt}, {"", ""}, {"x", "https://o.test/p?q=1"}, {"pct", "100%"},
    };
    url->setQueryItems(fresh);
    EXPECT_EQ(url->query, "a%20b=c%26d=e%2Bf/%C3%BC?%23&n%3Dm&=&x=https://o.test/p?q=1&pct=100%25");
    EXPECT_EQ(url->queryItems(), fresh);
    EXPECT_EQ(Url::parse(url->toString()), url);

    url->setQueryItems({{"", nullopt}, {"a", "1"}, {"", nullopt}});
    EXPECT_EQ(url->query, "a=1");
    url->setQueryItems({{"", nullopt}});
    EXPECT_EQ(url->query, nullopt);

    url->setQueryItems({});
    EXPECT_EQ(url->query, nullopt);
    EXPECT_EQ(url->toString(), "https://h/p#top");

    // Duplicates keep their own escapings in order.
    auto duplicates = Url::parse("https://h/?k=%41&k=A&k=%61");
    duplicates->setQueryItems({{"k", "A"}, {"k", "a"}, {"k", "A"}, {"k", "A"}});
    EXPECT_EQ(duplicates->query, "k=%41&k=%61&k=A&k=A");
}

// The examples of RFC 3986 section 5.4, normal and abnormal.
TEST(UrlTest, RewritingAHugeQueryStaysLinear) {
    std::string text = "https://h/?";
    for (int i = 0; i < 100'000; ++i) text += "a=" + std::to_string(i % 7) + "&";
    auto url = Url::parse(text);
    ASSERT_TRUE(url);
    auto items = url->queryItems();
    ASSERT_EQ(items.size(), 100'000u);
    std::reverse(items.begin(), items.end());
    url->setQueryItems(items);
    EXPECT_EQ(url->queryItems(), items);
}

TEST(UrlTest, ResolvesTheStandardExamples) {
    const auto base = Url::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http://a/b/c/g"},  // the lenient reading: an http URL needs a host
    };
    for (const auto& [reference, expected] : cases) {
        const auto resolved = base->resolve(reference);
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->toString(), expected) << reference;
    }
}

TEST(UrlTest, ResolvesReferencesThatNeedCleaning) {
    const auto base = Url::parse("https://u:p@cdn.test:8443/videos/master.m3u8?token=t");
    ASSERT_TRUE(base);
    using namespace std::string_view_literals;
    const std::pair<std::string_view, const char*> cases[] = {
        {"seg 1.ts", "https://u:p@cdn.test:8443/videos/seg%201.ts"},
        {"  /a b?c d#e f\n", "https://u:p@cdn.test:8443/a%20b?c%20d#e%20f"},
        {"\tlow\r\nres/x.ts\r\n", "https://u:p@cdn.test:8443/videos/lowres/x.ts"},
        {"https://other.test/x y", "https://other.test/x%20y"},
        {"//other.test/ a", "//other.test/%20a"},
        {"a\x01" "b", "https://u:p@cdn.test:8443/videos/a%01b"},
        {"?x", "https://u:p@cdn.test:8443/videos/master.m3u8?x"},
        {"#t", "https://u:p@cdn.test:8443/videos/master.m3u8?token=t#t"},
        {"720p/index.m3u8", "https://u:p@cdn.test:8443/videos/720p/index.m3u8"},
        {"/./a/../../b", "https://u:p@cdn.test:8443/b"},
        {"vidéo.ts", "https://u:p@cdn.test:8443/videos/vid%C3%A9o.ts"},
        // Found by fuzzing: another host, internationalised, with a byte
        // that is not UTF-8 and trailing NULs. Sent in its ASCII form,
        // shown as that form reads back; each text resolves back to what it
        // stands for.
        {"//cdnC\xD2\x91" "4/use\xFF\0\0"sv, "//xn--cdnc4-udf/use%FF"},
    };
    for (const auto& [reference, expected] : cases) {
        SCOPED_TRACE(std::string(reference));
        const auto resolved = base->resolve(reference);
        ASSERT_TRUE(resolved);
        // A scheme-relative reference keeps the base's scheme.
        const std::string want = std::string(expected).starts_with("//") ? "https:" + std::string(expected) : expected;
        EXPECT_EQ(resolved->toString(), want);
        EXPECT_EQ(base->resolve(resolved->displayString()), resolved);
        Url sent = *resolved;
        sent.displayHost.reset();
        EXPECT_EQ(base->resolve(resolved->toString()), sent);
    }
    const auto international = base->resolve("//cdnC\xD2\x91" "4/use\xFF\0\0"sv);
    ASSERT_TRUE(international);
    EXPECT_EQ(international->displayString(), "https://cdnc\xD2\x91" "4/use%FF");
    EXPECT_FALSE(base->resolve("http://h:99999/ x"));
    EXPECT_FALSE(base->resolve("//a@b@c/"));
    EXPECT_FALSE(base->resolve("///x"));  // no host for an HTTP URL
    EXPECT_FALSE(Url::parse("videos/master.m3u8")->resolve("seg.ts"));  // the base must be absolute
}

TEST(UrlTest, ResolvesAgainstUnusualBases) {
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;
    };
    const Case cases[] = {
        {"http://h", "x", "http://h/x"},                 // empty base path with an authority
        {"http://h?q", "?r", "http://h?r"},
        {"ftp://ftp.test/pub/dir/", "../file.txt", "ftp://ftp.test/pub/file.txt"},
        {"file:///home/u/list.m3u8", "a.ts", "file:///home/u/a.ts"},
        {"urn:example:a", "b", "urn:b"},                 // no slash in the base path
        {"mailto:x@y.test", "#f", "mailto:x@y.test#f"},
        {"foo:/a/b", "/.//c", "foo:/.//c"},              // a path starting "//" cannot be written as is
        {"http://[::1]:8080/a/b", "c?d#e", "http://[::1]:8080/a/c?d#e"},
    };
    for (const auto& c : cases) {
        const auto resolved = Url::parse(c.base)->resolve(c.reference);
        ASSERT_TRUE(resolved) << c.base << " + " << c.reference;
        EXPECT_EQ(resolved->toString(), c.expected) << c.base << " + " << c.reference;
    }
    EXPECT_EQ(Url::parse("foo:/a/b")->resolve("/.//c")->path, "//c");
    const auto http = Url::parse("http://a/b/c");
    EXPECT_EQ(http->resolve("HTTP:g?x")->toString(), "http://a/b/g?x");
    EXPECT_EQ(http->resolve("http:/g")->toString(), "http://a/g");
    EXPECT_FALSE(http->resolve("https:g"));  // another scheme without a host
}

TEST(UrlTest, WritesConstructedUrlsUnambiguously) {
    Url url;
    url.path = "a:b/c";  // would read back as a scheme
    EXPECT_EQ(url.toString(), "./a:b/c");
    url.host = "h";
    url.path = "x";  // a path after an authority needs its slash
    EXPECT_EQ(url.toString(), "//h/x");
}

TEST(UrlTest, PercentEncoding) {
    struct Case {
        const char* text;
        const char* allowed;
        const char* encoded;
    };
    const Case cases[] = {
        {"AZaz09-._~", "", "AZaz09-._~"},
        {"a b/c?d", "", "a%20b%2Fc%3Fd"},
        {"a b/c?d", "/?", "a%20b/c?d"},
        {"ü€😀", "", "%C3%BC%E2%82%AC%F0%9F%98%80"},
        {"%+&=#", "", "%25%2B%26%3D%23"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentEncode(c.text, c.allowed), c.encoded) << c.text;
        EXPECT_EQ(percentDecode(c.encoded), c.text) << c.encoded;
    }
    EXPECT_EQ(percentEncode(std::string_view("\0\xff", 2)), "%00%FF");
    const std::pair<const char*, std::string> decoded[] = {
        {"%41%6a", "Aj"}, {"%", "%"}, {"%4", "%4"}, {"%zz%41", "%zzA"}, {"a+b", "a+b"}, {"%00", std::string(1, '\0')},
        {"%%41", "%A"}, {"100%", "100%"},
    };
    for (const auto& [text, result] : decoded) EXPECT_EQ(percentDecode(text), result) << text;
}

}  // namespace
}  // namespace tavro
