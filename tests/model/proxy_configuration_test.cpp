#include "core/model/proxy_configuration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/http/proxy_credential_store.h"
#include "core/http/proxy_settings_box.h"
#include "core/http/resolved_proxy.h"
#include "core/util/url.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Case = ProxyConfigurationError::Case;

ProxyConfiguration manual(std::string host, std::int64_t port = 8080, std::optional<std::string> user = std::nullopt,
                          ProxyScheme scheme = ProxyScheme::http) {
    return ProxyConfiguration{ProxyMode::manual, scheme, std::move(host), port, std::move(user)};
}

std::optional<Case> validationOf(const ProxyConfiguration& configuration) {
    try {
        configuration.validate();
        return std::nullopt;
    } catch (const ProxyConfigurationError& error) {
        return error.kind();
    }
}

TEST(ProxyConfigurationTest, ValidatesManualSettings) {
    struct Row {
        ProxyConfiguration configuration;
        std::optional<Case> expected;
    };
    const Row rows[] = {
        {manual("proxy.example.net"), std::nullopt},
        {manual("  proxy.example.net  "), std::nullopt},
        // a line break is refused before anything is trimmed
        {manual("proxy.example.net\n"), Case::invalidHost},
        {manual("10.0.0.1", 1), std::nullopt},
        {manual("::1", 65535), std::nullopt},
        {manual("[::1]"), std::nullopt},
        {manual("proxy.example.net", 0), Case::invalidPort},
        {manual("proxy.example.net", 65536), Case::invalidPort},
        {manual("proxy.example.net", -1), Case::invalidPort},
        {manual("   "), Case::emptyHost},
        {manual(""), Case::emptyHost},
        {manual("[]"), Case::emptyHost},
        {manual("http://proxy.example.net"), Case::invalidHost},
        {manual("proxy.example.net/path"), Case::invalidHost},
        {manual("user@proxy.example.net"), Case::invalidHost},
        {manual("proxy example.net"), Case::invalidHost},
        {manual("proxy.example.net:3128"), Case::invalidHost},
        {manual("proxy\x01.net"), Case::invalidHost},
        {manual("proxy.net\x7f"), Case::invalidHost},
        {manual("proxy\xc2\xa0net"), Case::invalidHost},  // no-break space inside
        {manual("a?b"), Case::invalidHost},
        {manual("a#b"), Case::invalidHost},
        {manual("a\\b"), Case::invalidHost},
        {manual("[::1"), Case::invalidHost},
        {manual("proxy.example.net", 8080, "us\ter"), Case::invalidCredentials},
        {manual("proxy.example.net", 8080, "   "), std::nullopt},
        // the host comes first, then the port, then the user
        {manual("a/b", 0, "\t"), Case::invalidHost},
        {manual("host", 0, "\t"), Case::invalidPort},
        // system and direct accept everything
        {ProxyConfiguration{ProxyMode::system, ProxyScheme::http, "", 0, "\t"}, std::nullopt},
        {ProxyConfiguration{ProxyMode::direct, ProxyScheme::socks5, "a/b", -3, std::nullopt}, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto got = validationOf(row.configuration);
        EXPECT_EQ(got, row.expected) << "host '" << row.configuration.host << "' port " << row.configuration.port;
    }
}

TEST(ProxyConfigurationTest, ErrorsCarryTheirSentences) {
    EXPECT_EQ(ProxyConfigurationError(Case::invalidPort).userMessage(), "Proxy port must be between 1 and 65535.");
    EXPECT_EQ(ProxyConfigurationError(Case::emptyHost).userMessage(), "Enter a proxy host.");
    EXPECT_EQ(ProxyConfigurationError(Case::invalidHost).userMessage(),
              "Proxy host must be a valid hostname or IP address without schemes, paths, spaces, or credentials.");
    EXPECT_EQ(ProxyConfigurationError(Case::invalidCredentials).userMessage(),
              "Proxy username or password contains invalid control characters.");
    EXPECT_EQ(ProxyConfigurationError(Case::invalidCredentials).code(), "invalidCredentials");
}

TEST(ProxyConfigurationTest, PasswordsWithControlCharactersAreRefused) {
    EXPECT_NO_THROW(ProxyConfiguration::validatePassword(std::nullopt));
    EXPECT_NO_THROW(ProxyConfiguration::validatePassword(""));
    EXPECT_NO_THROW(ProxyConfiguration::validatePassword("p@ss word:é"));
    EXPECT_THROW(ProxyConfiguration::validatePassword("pass\nword"), ProxyConfigurationError);
    EXPECT_THROW(ProxyConfiguration::validatePassword(std::string("a\0b", 3)), ProxyConfigurationError);
}

TEST(ProxyConfigurationTest, FormattedURLs) {
    struct Row {
        ProxyConfiguration configuration;
        std::optional<std::string> password;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {ProxyConfiguration{ProxyMode::system, ProxyScheme::http, "", 0, std::nullopt}, "pw", std::nullopt},
        {ProxyConfiguration{ProxyMode::direct, ProxyScheme::http, "", 0, std::nullopt}, std::nullopt, std::nullopt},
        {manual("::1", 1080, "user", ProxyScheme::socks5h), "secret", "socks5h://user:secret@[::1]:1080"},
        {manual("[::1]", 1080, std::nullopt, ProxyScheme::socks5), "secret", "socks5://:secret@[::1]:1080"},
        {manual(" proxy.example.net ", 3128, "  ", ProxyScheme::http), std::nullopt, "http://proxy.example.net:3128"},
        {manual("proxy.example.net", 3128, " user ", ProxyScheme::https), "", "https://user@proxy.example.net:3128"},
        // user information is percent-encoded, so it cannot end early
        {manual("proxy.example.net", 3128, "a@b:c", ProxyScheme::http), "p/w:@#?é",
         "http://a%40b%3Ac:p%2Fw%3A%40%23%3F%C3%A9@proxy.example.net:3128"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.configuration.formattedURL(row.password), row.expected) << row.configuration.host;
    }
    // The URL reads back with the same user and password.
    const auto text = manual("proxy.example.net", 3128, "a@b:c").formattedURL("p/w:@#?é");
    const auto parsed = Url::parse(*text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->decodedUser(), "a@b:c");
    EXPECT_EQ(parsed->decodedPassword(), "p/w:@#?é");

    EXPECT_THROW(manual("a/b").formattedURL(std::nullopt), ProxyConfigurationError);
    EXPECT_THROW(manual("proxy.example.net").formattedURL("bad\rpassword"), ProxyConfigurationError);
}

TEST(ProxyConfigurationTest, JSONForm) {
    const auto withUser = manual("proxy.example.net", 3128, "alice", ProxyScheme::socks5h);
    const nlohmann::json encoded = withUser;
    EXPECT_EQ(encoded, nlohmann::json::parse(
                           R"({"mode":"manual","scheme":"socks5h","host":"proxy.example.net","port":3128,"username":"alice"})"));
    EXPECT_EQ(encoded.get<ProxyConfiguration>(), withUser);

    const nlohmann::json noUser = ProxyConfiguration{ProxyMode::direct, ProxyScheme::http, "", 8080, std::nullopt};
    EXPECT_FALSE(noUser.contains("username"));

    // Decoding checks presence and types, not values.
    EXPECT_EQ(nlohmann::json::parse(R"({"mode":"manual","scheme":"http","host":"a/b","port":0,"username":null})")
                  .get<ProxyConfiguration>(),
              manual("a/b", 0));
    for (const char* bad : {R"({"mode":"Manual","scheme":"http","host":"h","port":1})",
                            R"({"mode":"manual","scheme":"socks4","host":"h","port":1})",
                            R"({"mode":"manual","scheme":"http","host":"h"})",
                            R"({"mode":"manual","scheme":"http","host":"h","port":"1"})"}) {
        EXPECT_ANY_THROW(nlohmann::json::parse(bad).get<ProxyConfiguration>()) << bad;
    }
}

TEST(ResolvedProxyTest, EmptyPasswordIsNoPassword) {
    EXPECT_EQ(ResolvedProxy(manual("h"), ""), ResolvedProxy(manual("h"), std::nullopt));
    EXPECT_FALSE(ResolvedProxy(manual("h"), "").password);
    EXPECT_NE(ResolvedProxy(manual("h"), "x"), ResolvedProxy(manual("h"), std::nullopt));
    EXPECT_EQ(ResolvedProxy::system().configuration,
              (ProxyConfiguration{ProxyMode::system, ProxyScheme::http, "", 8080, std::nullopt}));
    EXPECT_EQ(ResolvedProxy::direct().configuration.mode, ProxyMode::direct);
}

TEST(ResolvedProxyTest, ConnectionProxyDictionaries) {
    EXPECT_EQ(ResolvedProxy::system().connectionProxyDictionary(), std::nullopt);
    EXPECT_EQ(ResolvedProxy::direct().connectionProxyDictionary(), ConnectionProxyDictionary{});
    EXPECT_TRUE(ResolvedProxy::direct().connectionProxyDictionary()->empty());
    // A manual setting that cannot be used is refused, never read as the
    // system's proxy (absent) or as none (empty).
    EXPECT_THROW(ResolvedProxy(manual("a/b"), "pw").connectionProxyDictionary(), ProxyConfigurationError);
    EXPECT_THROW(ResolvedProxy(manual(""), std::nullopt).connectionProxyDictionary(), ProxyConfigurationError);
    EXPECT_THROW(ResolvedProxy(manual("h"), "p\x01w").connectionProxyDictionary(), ProxyConfigurationError);

    const ProxyEndpoint endpoint{"proxy.example.net", 3128};
    EXPECT_EQ(ResolvedProxy(manual(" proxy.example.net ", 3128, "u", ProxyScheme::https), "pw")
                  .connectionProxyDictionary(),
              (ConnectionProxyDictionary{endpoint, endpoint, std::nullopt}));
    EXPECT_EQ(ResolvedProxy(manual("[::1]", 1080, std::nullopt, ProxyScheme::socks5h), std::nullopt)
                  .connectionProxyDictionary(),
              (ConnectionProxyDictionary{std::nullopt, std::nullopt, ProxyEndpoint{"::1", 1080}}));
}

TEST(ResolvedProxyTest, AnswersOnlyTheConfiguredProxysChallenges) {
    const ResolvedProxy proxy(manual("  proxy.example.net  ", 3128, "u"), "pw");
    EXPECT_TRUE(proxy.matches({true, "PROXY.EXAMPLE.NET", 3128}));
    EXPECT_TRUE(proxy.matches({true, " proxy.example.net\n", 3128}));
    EXPECT_FALSE(proxy.matches({true, "proxy.example.net", 3129}));
    EXPECT_FALSE(proxy.matches({false, "proxy.example.net", 3128}));  // the server's challenge
    EXPECT_FALSE(proxy.matches({true, "other.example.net", 3128}));
    EXPECT_FALSE(ResolvedProxy::system().matches({true, "", 8080}));

    const ResolvedProxy v6(manual("::1", 1080, std::nullopt, ProxyScheme::socks5), "pw");
    EXPECT_TRUE(v6.matches({true, "[::1]", 1080}));
}

TEST(ProxySettingsBoxTest, ReadersSeeWholeValues) {
    ProxySettingsBox box(ResolvedProxy::system());
    EXPECT_EQ(box.current(), ResolvedProxy::system());
    const ResolvedProxy a(manual("a.example", 1, "ua"), "pa");
    const ResolvedProxy b(manual("b.example", 2, "ub"), "pb");
    std::atomic<bool> torn = false;
    {
        std::jthread writer([&](std::stop_token stop) {
            for (int i = 0; !stop.stop_requested() && i < 20000; ++i) box.update(i % 2 ? a : b);
        });
        for (int i = 0; i < 20000; ++i) {
            const auto seen = box.current();
            if (!(seen == a || seen == b || seen == ResolvedProxy::system())) torn = true;
        }
    }
    EXPECT_FALSE(torn);
}

TEST(InMemoryProxyCredentialStoreTest, StoresOneOptionalPassword) {
    InMemoryProxyCredentialStore empty("");
    EXPECT_EQ(empty.loadPassword(), std::nullopt);

    InMemoryProxyCredentialStore store("initial");
    EXPECT_EQ(store.loadPassword(), "initial");
    store.savePassword("next");
    EXPECT_EQ(store.loadPassword(), "next");
    store.savePassword("");
    EXPECT_EQ(store.loadPassword(), std::nullopt);
    store.savePassword("again");
    store.deletePassword();
    EXPECT_EQ(store.loadPassword(), std::nullopt);
}

}  // namespace
}  // namespace tavro
