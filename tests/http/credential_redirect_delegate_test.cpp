/*
 * Tests which credentials survive a redirect and when a proxy login is handed out. The redirect
 * cases feed each answered request into the next hop, so a header lost on the way must stay lost
 * even if the chain returns to its origin. Authorization is tied to the exact origin, while the
 * cookie follows related hosts as long as the scheme is not downgraded. The challenge tests start
 * from one accepted proxy challenge and alter it until the login is withheld.
 */
#include "core/http/credential_redirect_delegate.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Dereferences the parse result unchecked, so it must only be given text that parses.
Url url(const std::string& text) { return *Url::parse(text); }

HTTPRequest proposal(const std::string& target, HTTPHeaders headers) {
    return HTTPRequest{url(target), std::move(headers), std::nullopt, "GET", std::nullopt};
}

// Referer is the control: it is no credential and must come through every chain unchanged.
const HTTPHeaders credentials{{"Cookie", "sid=1"}, {"Authorization", "Bearer abc"}, {"Referer", "https://media.test/"}};

// The two flags describe the request after the last hop, not after each one.
struct HopCase {
    std::string name;
    std::string source;
    std::vector<std::string> hops;
    bool cookieAtEnd;
    bool authorizationAtEnd;
};

class CredentialRedirectDelegateTest : public ::testing::TestWithParam<HopCase> {};

TEST_P(CredentialRedirectDelegateTest, ScopesCookieAndAuthorizationAlongTheChain) {
    const auto& c = GetParam();
    // The delegate is given the Authorization value itself, so it would be able to put the header
    // back. The cases that leave and return check that it does not.
    CredentialRedirectDelegate delegate(url(c.source), "Bearer abc", std::nullopt);
    HTTPRequest current = proposal(c.source, credentials);
    for (const auto& hop : c.hops) {
        // Starts from the previous answer rather than the original request, as a real chain would.
        // Copying the original each time would bring back headers an earlier hop had removed.
        HTTPRequest proposed = current;
        proposed.url = url(hop);
        auto next = delegate.redirectedRequest(proposed);
        ASSERT_TRUE(next.has_value());
        current = *next;
    }
    EXPECT_EQ(headerValue(current.headers, "Cookie").has_value(), c.cookieAtEnd);
    EXPECT_EQ(headerValue(current.headers, "Authorization").has_value(), c.authorizationAtEnd);
    EXPECT_EQ(headerValue(current.headers, "Referer"), "https://media.test/");
    if (c.authorizationAtEnd) {
        EXPECT_EQ(current.headers.at("Authorization"), "Bearer abc");
    }
}

// Authorization needs the same scheme, host and port, with an explicit 443 equal to the https
// default. The cookie is looser: it survives another port, a www label and a move up to https, but
// not a step down to http or an unrelated host.
INSTANTIATE_TEST_SUITE_P(
    Chains, CredentialRedirectDelegateTest,
    ::testing::Values(
        HopCase{"SamePath", "https://media.test/a", {"https://media.test/b"}, true, true},
        HopCase{"ExplicitDefaultPort", "https://media.test/a", {"https://media.test:443/b"}, true, true},
        HopCase{"OtherPort", "https://media.test/a", {"https://media.test:8443/b"}, true, false},
        HopCase{"DownToHttp", "https://media.test/a", {"http://media.test/b"}, false, false},
        HopCase{"DownToHttpAndBack", "https://media.test/a", {"http://media.test/b", "https://media.test/a"}, false, false},
        HopCase{"UpToHttps", "http://media.test/a", {"https://media.test/b"}, true, false},
        HopCase{"WwwLabel", "https://media.test/a", {"https://www.media.test/b"}, true, false},
        HopCase{"UnrelatedHost", "https://media.test/a", {"https://cdn.other.test/b"}, false, false},
        // Leaving the origin once loses Authorization for good, though the
        // related host keeps the cookie.
        HopCase{"RelatedThenBack", "https://media.test/a", {"https://www.media.test/b", "https://media.test/c"}, true, false},
        HopCase{"UnrelatedThenBack", "https://media.test/a", {"https://cdn.other.test/b", "https://media.test/c"}, false,
                false}),
    [](const ::testing::TestParamInfo<HopCase>& info) { return info.param.name; });

// Header names are compared without regard to case, so neither "cookie" nor "AUTHORIZATION" slips
// through to the unrelated host, while Origin is kept.
TEST(CredentialScopedRedirectTest, RemovesEverySpellingOfTheCredentialHeaders) {
    auto scoped = credentialScopedRedirect(
        proposal("https://other.test/", {{"cookie", "a=1"}, {"AUTHORIZATION", "x"}, {"Origin", "o"}}),
        "https://media.test/");
    ASSERT_TRUE(scoped);
    EXPECT_EQ(scoped->headers, (HTTPHeaders{{"Origin", "o"}}));
}

TEST(CredentialScopedRedirectTest, RefusesARelativeTarget) {
    HTTPRequest relative = proposal("https://media.test/", {});
    // A relative URL has no scheme or host to compare with the source, so the answer is empty and
    // no request is made from it.
    relative.url = *Url::parse("/only/a/path");
    EXPECT_FALSE(credentialScopedRedirect(relative, "https://media.test/"));
}

// Scheme, host and port agree on both sides here, yet Authorization is dropped, because only web
// schemes can count as the same origin. The redirect itself is still answered.
TEST(CredentialRedirectDelegateSourceTest, SourceOutsideTheWebNeverCountsAsSameOrigin) {
    CredentialRedirectDelegate delegate(url("ftp://media.test/a"), "Bearer abc", std::nullopt);
    auto next = delegate.redirectedRequest(proposal("ftp://media.test/b", credentials));
    ASSERT_TRUE(next);
    EXPECT_FALSE(hasHeader(next->headers, "Authorization"));
}

ResolvedProxy manualProxy(std::optional<std::string> user, std::optional<std::string> password,
                          ProxyMode mode = ProxyMode::manual) {
    // The spaces around the host are deliberate. Together with the upper-case host in the
    // challenge below they show that hosts are matched after trimming and without regard to case.
    return ResolvedProxy(ProxyConfiguration{mode, ProxyScheme::http, " proxy.local ", 3128, user}, password);
}

TEST(CredentialRedirectDelegateChallengeTest, AnswersOnlyTheConfiguredProxysFirstChallenge) {
    using D = AuthChallengeDisposition;
    // The last number counts earlier failures. Zero marks the first challenge, the only one that
    // is answered with the login.
    const AuthChallenge proxyChallenge{false, ProxyProtectionSpace{true, "PROXY.LOCAL", 3128}, 0};
    const auto withLogin = manualProxy("alice", "secret");

    const auto answer = CredentialRedirectDelegate::handleAuthChallenge(proxyChallenge, withLogin);
    EXPECT_EQ(answer.disposition, D::useCredential);
    EXPECT_EQ(answer.credential, (ProxyCredential{"alice", "secret"}));

    struct Case {
        const char* name;
        AuthChallenge challenge;
        std::optional<ResolvedProxy> proxy;
        D expected;
    };
    // Apart from letter case, each row but the last departs from the accepted challenge in a
    // single point and is rejected. Server trust is not about a login at all, so it is left to
    // default handling.
    const std::vector<Case> cases{
        {"after a failure", {false, {true, "proxy.local", 3128}, 1}, withLogin, D::rejectProtectionSpace},
        {"no password", proxyChallenge, manualProxy("alice", std::nullopt), D::rejectProtectionSpace},
        {"blank user", proxyChallenge, manualProxy("   ", "secret"), D::rejectProtectionSpace},
        {"other port", {false, {true, "proxy.local", 8080}, 0}, withLogin, D::rejectProtectionSpace},
        {"origin server", {false, {false, "proxy.local", 3128}, 0}, withLogin, D::rejectProtectionSpace},
        {"system mode", proxyChallenge, manualProxy("alice", "secret", ProxyMode::system), D::rejectProtectionSpace},
        {"direct mode", proxyChallenge, manualProxy("alice", "secret", ProxyMode::direct), D::rejectProtectionSpace},
        {"no proxy", proxyChallenge, std::nullopt, D::rejectProtectionSpace},
        {"server trust", {true, {}, 0}, withLogin, D::performDefaultHandling},
    };
    for (const auto& c : cases) {
        const auto result = CredentialRedirectDelegate::handleAuthChallenge(c.challenge, c.proxy);
        EXPECT_EQ(result.disposition, c.expected) << c.name;
        // A refused or defaulted challenge must not carry the login along either.
        EXPECT_FALSE(result.credential) << c.name;
    }
}

}  // namespace
}  // namespace tavro
