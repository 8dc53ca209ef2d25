#pragma once
// Decides every redirected request and every authentication challenge of one
// transfer. A source's cookie and Authorization belong to the source's site:
// they are dropped when a redirect leaves it, and Authorization survives only
// while every hop stays on exactly the source's origin. The manual proxy's
// password goes to that proxy and to nobody else.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_request.h"
#include "core/http/resolved_proxy.h"
#include "core/util/url.h"

namespace tavro {

// The answers a challenge can get. The numbers are the wire values other
// components may have recorded.
enum class AuthChallengeDisposition {
    useCredential = 0,
    performDefaultHandling = 1,
    rejectProtectionSpace = 3,
};

struct AuthChallenge {
    // The server's certificate is being judged; the transport's own
    // verification decides.
    bool isServerTrust = false;
    ProxyProtectionSpace protectionSpace;
    int previousFailureCount = 0;
};

// Held in memory only: never logged, written or shown.
struct ProxyCredential {
    std::string user;
    std::string password;

    bool operator==(const ProxyCredential&) const = default;
};

struct AuthChallengeAnswer {
    AuthChallengeDisposition disposition = AuthChallengeDisposition::rejectProtectionSpace;
    std::optional<ProxyCredential> credential;

    bool operator==(const AuthChallengeAnswer&) const = default;
};

// The proposed redirect with "Cookie" and "Authorization" (in any spelling of
// their names) removed unless the new URL may receive the source's
// credentials. Absent when the proposed URL is not absolute.
std::optional<HTTPRequest> credentialScopedRedirect(HTTPRequest proposed, std::string_view sourceURL);

class CredentialRedirectDelegate {
public:
    CredentialRedirectDelegate(Url sourceURL, std::optional<std::string> authorization,
                               std::optional<ResolvedProxy> resolvedProxy);

    // The request to send instead of the proposed one, or absent to refuse
    // the redirect (the 3xx answer then becomes the response). Once the chain
    // leaves the source origin it never carries Authorization again, even
    // when a later hop comes back.
    std::optional<HTTPRequest> redirectedRequest(HTTPRequest proposed);

    // Server trust: default handling. A proxy's first challenge from the
    // configured manual proxy, with a user name and a password: that
    // credential. Everything else: rejected.
    static AuthChallengeAnswer handleAuthChallenge(const AuthChallenge& challenge,
                                                   const std::optional<ResolvedProxy>& resolvedProxy);
    AuthChallengeAnswer handleAuthChallenge(const AuthChallenge& challenge) const {
        return handleAuthChallenge(challenge, resolvedProxy_);
    }

    const std::optional<ResolvedProxy>& resolvedProxy() const { return resolvedProxy_; }

private:
    bool sameOrigin(const Url& url) const;

    std::mutex mutex_;
    const Url sourceURL_;
    const std::string sourceText_;
    std::optional<std::string> authorization_;
    bool stayedOnSourceOrigin_ = true;
    const std::optional<ResolvedProxy> resolvedProxy_;
};

}  // namespace tavro
