// The proxy in force: resolved at start from the settings and the stored
// password, refused as a whole when a manual proxy cannot be used, and rid
// of its password the moment the user clears it. The end-to-end cases send
// real requests through tinyproxy to a local nginx.

#include "app/model/live_proxy.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/model/proxy_credential_store.h"
#include "core/http/system_http_client.h"
#include "core/http/transport_error.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/proxy_servers.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

ProxyConfiguration manual(std::string host, std::int64_t port, std::optional<std::string> user = std::nullopt) {
    return ProxyConfiguration{ProxyMode::manual, ProxyScheme::http, std::move(host), port, std::move(user)};
}

HTTPRequest get(const std::string& text) {
    auto parsed = Url::parse(text);
    if (!parsed) throw std::runtime_error("bad URL " + text);
    return HTTPRequest{*parsed, {}, std::nullopt, "GET", std::nullopt};
}

class ThrowingStore final : public ProxyCredentialStoring {
public:
    std::optional<std::string> loadPassword() override { throw std::runtime_error("store broke"); }
    void savePassword(const std::string&) override { throw std::runtime_error("store broke"); }
    void deletePassword() override { throw std::runtime_error("delete broke"); }
};

TEST(LiveProxyTest, StartResolvesTheSettingsWithTheStoredPassword) {
    struct Row {
        ProxyConfiguration settings;
        std::optional<std::string> stored;
        ResolvedProxy inForce;
        bool passwordPresent;
        std::string status;
    };
    const ProxyConfiguration valid = manual("proxy.test", 3128, "alice");
    const ProxyConfiguration emptyHost = manual("  ", 3128, "alice");
    const std::vector<Row> rows{
        {ResolvedProxy::system().configuration, std::nullopt, ResolvedProxy::system(), false, ""},
        {ResolvedProxy::direct().configuration, "pw", ResolvedProxy(ResolvedProxy::direct().configuration, "pw"), true,
         ""},
        {valid, "pw", ResolvedProxy(valid, "pw"), true, ""},
        {valid, std::nullopt, ResolvedProxy(valid, std::nullopt), false, ""},
        // Refused as a whole: held without its password, and the user is told.
        {emptyHost, "pw", ResolvedProxy(emptyHost, std::nullopt), true,
         "The manual proxy cannot be used: Enter a proxy host. Nothing is sent until it is fixed."},
        {manual("proxy.test", 0), std::nullopt, ResolvedProxy(manual("proxy.test", 0), std::nullopt), false,
         "The manual proxy cannot be used: Proxy port must be between 1 and 65535. Nothing is sent until it is fixed."},
        {valid, "p\nw", ResolvedProxy(valid, std::nullopt), true,
         "The manual proxy cannot be used: Proxy username or password contains invalid control characters. Nothing "
         "is sent until it is fixed."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.settings.host + " " + std::string(rawValue(row.settings.mode)));
        InMemoryProxyCredentialStore store(row.stored);
        const LiveProxy proxy(row.settings, store);
        EXPECT_EQ(proxy.box()->current(), row.inForce);
        EXPECT_EQ(proxy.provider()(), row.inForce);
        EXPECT_EQ(proxy.passwordPresent(), row.passwordPresent);
        EXPECT_EQ(proxy.status(), row.status);
    }
}

TEST(LiveProxyTest, TheStoresNoticeBecomesTheStatus) {
    InMemoryGenericPasswordStore items;
    items.failWith(GenericPasswordStatus::notAvailable);
    ProxyCredentialStore store(items);
    const LiveProxy proxy(manual("proxy.test", 3128), store, [&store] { return store.lastNotice(); });
    EXPECT_EQ(proxy.status(), "The secret store is unavailable; proxy password is kept for this session only.");
    EXPECT_FALSE(proxy.passwordPresent());
}

TEST(LiveProxyTest, AStoreThatFailsCountsAsNoPassword) {
    ThrowingStore store;
    LiveProxy proxy(manual("proxy.test", 3128, "alice"), store);
    EXPECT_EQ(proxy.box()->current(), ResolvedProxy(manual("proxy.test", 3128, "alice"), std::nullopt));
    EXPECT_FALSE(proxy.passwordPresent());

    // Clearing still takes the password out of the proxy in force, and the
    // failure is what the user reads.
    proxy.box()->update(ResolvedProxy(manual("proxy.test", 3128, "alice"), "leftover"));
    proxy.clearPassword(manual("proxy.test", 3128, "alice"));
    EXPECT_EQ(proxy.box()->current().password, std::nullopt);
    EXPECT_EQ(proxy.status(), "delete broke");
}

class LiveProxyRequestsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new testkit::NginxServer();
        testkit::writeFile(server_->documentRoot() / "hello.txt", "hello");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static testkit::NginxServer* server_;
};

testkit::NginxServer* LiveProxyRequestsTest::server_ = nullptr;

// With a manual proxy the user got wrong, requests go nowhere: not through
// the environment's proxy, not directly.
TEST_F(LiveProxyRequestsTest, AManualProxyThatCannotBeUsedSendsNothing) {
    testkit::TinyproxyServer environmentProxy;
    const std::string previous = std::getenv("http_proxy") ? std::getenv("http_proxy") : "";
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(environmentProxy.port())).c_str(), 1);

    InMemoryProxyCredentialStore store(std::string("pw"));
    const LiveProxy proxy(manual("", 3128, "alice"), store);
    SystemHTTPClient client(HTTPSessionConfiguration{}, proxy.provider());
    try {
        client.data(get(server_->url("/refused-by-settings")), {});
        ADD_FAILURE() << "the request went out";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Case::invalidProxy);
        EXPECT_NE(error.userMessage().find("Enter a proxy host."), std::string::npos) << error.userMessage();
    }
    if (previous.empty()) {
        ::unsetenv("http_proxy");
    } else {
        ::setenv("http_proxy", previous.c_str(), 1);
    }
    EXPECT_EQ(server_->accessLog().find("refused-by-settings"), std::string::npos);
    EXPECT_EQ(environmentProxy.log().find("refused-by-settings"), std::string::npos);
}

// Clearing the password takes it out of the proxy in force at once, also
// while the settings form holds a proxy that cannot be used (the proxy in
// force stays, without its password, rather than being left with it).
TEST_F(LiveProxyRequestsTest, ClearingThePasswordTakesItOutOfTheProxyInForce) {
    testkit::TinyproxyServer guarded(testkit::ProxyLogin{"alice", "s3cret"});
    const ProxyConfiguration settings = manual("127.0.0.1", guarded.port(), "alice");
    for (const ProxyConfiguration& formWhenCleared : {settings, manual("not a host", guarded.port(), "alice")}) {
        SCOPED_TRACE(formWhenCleared.host);
        InMemoryGenericPasswordStore items;
        ProxyCredentialStore store(items);
        store.savePassword("s3cret");
        LiveProxy proxy(settings, store, [&store] { return store.lastNotice(); });
        ASSERT_TRUE(proxy.passwordPresent());
        SystemHTTPClient client(HTTPSessionConfiguration{}, proxy.provider());
        EXPECT_EQ(client.data(get(server_->url("/hello.txt")), {}).data, "hello") << guarded.log();

        proxy.clearPassword(formWhenCleared);
        EXPECT_FALSE(proxy.passwordPresent());
        EXPECT_EQ(proxy.status(), "Cleared saved proxy password.");
        EXPECT_EQ(store.loadPassword(), std::nullopt);
        EXPECT_EQ(proxy.box()->current(), ResolvedProxy(settings, std::nullopt));
        // tinyproxy answers a request without credentials itself; nginx never sees it.
        const int status = client.data(get(server_->url("/after-clearing")), {}).status;
        EXPECT_TRUE(status == 401 || status == 407) << status;
        EXPECT_EQ(server_->accessLog().find("after-clearing"), std::string::npos);
    }
}

}  // namespace
}  // namespace tavro
