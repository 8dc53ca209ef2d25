/*
 * Rewrites each proposed redirect in two passes and answers authentication challenges. The first
 * pass strips the credential headers unless the related-hosts rule admits the new URL. The second,
 * under the mutex, compares the hop with the source's origin and either puts the source's
 * Authorization back or drops it for good. The hops of one chain must therefore go through the
 * same object in order. Challenge answers use none of that state and take no lock.
 */
#include "core/http/credential_redirect_delegate.h"

#include "core/http/related_hosts.h"

namespace tavro {
namespace {


// Header names are case-insensitive on the wire, so every spelling goes.
void removeHeader(HTTPHeaders& headers, std::string_view name) {
    for (auto it = headers.begin(); it != headers.end();) {
        it = ascii::equalsIgnoringCase(it->first, name) ? headers.erase(it) : std::next(it);
    }
}

int portOrDefault(const Url& url, int defaultPort) { return url.port.value_or(defaultPort); }

}  // namespace

std::optional<HTTPRequest> credentialScopedRedirect(HTTPRequest proposed, std::string_view sourceURL) {
    if (!proposed.url.isAbsolute()) return std::nullopt;
    if (RelatedHosts::allowsCredentials(sourceURL, proposed.url)) return proposed;
    removeHeader(proposed.headers, "Cookie");
    removeHeader(proposed.headers, "Authorization");
    return proposed;
}

CredentialRedirectDelegate::CredentialRedirectDelegate(Url sourceURL, std::optional<std::string> authorization,
                                                       std::optional<ResolvedProxy> resolvedProxy)
    : sourceURL_(std::move(sourceURL)),
      sourceText_(sourceURL_.toString()),
      authorization_(std::move(authorization)),
      resolvedProxy_(std::move(resolvedProxy)) {}

std::optional<HTTPRequest> CredentialRedirectDelegate::redirectedRequest(HTTPRequest proposed) {
    std::lock_guard lock(mutex_);
    auto scoped = credentialScopedRedirect(std::move(proposed), sourceText_);
    if (!scoped) return std::nullopt;
    if (stayedOnSourceOrigin_ && sameOrigin(scoped->url)) {
        if (authorization_) {
            // Every spelling goes first, so the source's value is the one Authorization header
            // left on the request.
            removeHeader(scoped->headers, "Authorization");
            scoped->headers["Authorization"] = *authorization_;
        }
    } else {
        // One way: when a chain leaves the origin and returns, the returning hop lands here too,
        // although its origin matches again. The first pass may have kept Authorization for a
        // related host, so it is removed here as well; a cookie kept there stays.
        stayedOnSourceOrigin_ = false;
        authorization_.reset();
        removeHeader(scoped->headers, "Authorization");
    }
    return scoped;
}

bool CredentialRedirectDelegate::sameOrigin(const Url& url) const {
    const std::string scheme = sourceURL_.lowercasedScheme();
    if (scheme != "http" && scheme != "https") return false;
    if (url.lowercasedScheme() != scheme) return false;
    const std::string host = sourceURL_.lowercasedHost();
    if (host.empty() || url.lowercasedHost() != host) return false;
    const int defaultPort = scheme == "https" ? 443 : 80;
    // A missing port counts as the scheme's default, so for https no port equals 443 but differs
    // from 8443.
    return portOrDefault(sourceURL_, defaultPort) == portOrDefault(url, defaultPort);
}

AuthChallengeAnswer CredentialRedirectDelegate::handleAuthChallenge(const AuthChallenge& challenge,
                                                                    const std::optional<ResolvedProxy>& resolvedProxy) {
    if (challenge.isServerTrust) return {AuthChallengeDisposition::performDefaultHandling, std::nullopt};
    // A password the proxy has already turned down is not offered again.
    if (challenge.protectionSpace.isProxy && challenge.previousFailureCount == 0 && resolvedProxy &&
        resolvedProxy->matches(challenge.protectionSpace)) {
        const auto user = resolvedProxy->configuration.normalizedUsername();
        if (user && resolvedProxy->password) {
            return {AuthChallengeDisposition::useCredential, ProxyCredential{*user, *resolvedProxy->password}};
        }
    }
    return {AuthChallengeDisposition::rejectProtectionSpace, std::nullopt};
}

}  // namespace tavro
