#pragma once
// How to fetch a download's media, and the credential rules for it: which
// request headers and URL query keys count as secret, whether a source carries
// credentials a transfer would send, and how a copy is stripped of them before
// it is stored, listed or shown. These rules are independent of the
// diagnostics log's text redactor.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

struct Source {
    std::string url;
    std::string referrer;    // empty when there is none
    std::string userAgent;   // empty when there is none
    std::string cookie;      // browser cookie header value; empty when there is none
    std::map<std::string, std::string> extraHeaders;
    // True when this copy lost credentials the download needs, so fresh ones
    // must be captured from the browser.
    std::optional<bool> credentialRefreshRequired;

    // Compared after normalization (lower-cased, letters, marks and digits only).
    static constexpr std::array<std::string_view, 18> sensitiveHeaderNames{
        "authorization", "proxyauthorization", "cookie", "setcookie", "auth", "xauth",
        "apikey", "xapikey", "accesskey", "xaccesskey", "clientsecret", "password",
        "passwd", "pwd", "key", "privatekey", "secretkey", "signingkey",
    };
    static constexpr std::array<std::string_view, 37> sensitiveQueryKeys{
        "accesskey", "accesskeyid", "accesstoken", "apikey", "auth", "authorization",
        "authorizationcode", "awsaccesskeyid", "clientsecret", "code", "cookie", "credential",
        "expires", "googleaccessid", "hdnea", "hdnts", "idtoken", "keypairid",
        "oauthcode", "password", "policy", "refreshtoken", "requestproof", "secret",
        "securitytoken", "session", "sessionid", "sig", "signature", "signed",
        "token", "xamzcredential", "xamzsecuritytoken", "xamzsignature", "xgoogcredential",
        "xgoogsecuritytoken", "xgoogsignature",
    };

    // The source carries something a transfer would send as a credential: a
    // cookie, a sensitive extra header, or user information or a sensitive
    // query item in the URL or the referrer.
    bool hasTransferCredentials() const;

    // Flagged as needing fresh credentials and carrying none.
    bool needsCredentialRefresh() const;

    // A copy without secrets, safe to store, list, copy or show. It never has
    // transfer credentials; its flag is set when this source had some or was
    // already flagged.
    Source redacted() const;

    // An http(s) URL without user information, fragment or sensitive query
    // items, its host as the user wrote it; the empty string for anything
    // that is not a usable http(s) URL.
    static std::string redactedURL(std::string_view url);

    bool operator==(const Source&) const = default;
};

void to_json(nlohmann::json& j, const Source& source);
void from_json(const nlohmann::json& j, Source& source);

namespace detail {
// The rules behind the members above, exposed for tests.
bool isSensitiveHeaderName(std::string_view name);
bool isSensitiveQueryKey(std::string_view key);
// User information or a sensitive query key; for text that does not parse
// as a URL, the same judged on the text itself.
bool containsSensitiveURLMaterial(std::string_view url);
}  // namespace detail

}  // namespace tavro
