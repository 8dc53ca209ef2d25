/*
 * Turns a proxy choice into per-connection endpoints and decides which challenges its password may
 * answer. Only manual mode is validated or matched; system and direct return early, so their empty
 * host and port 8080 are never used as an endpoint.
 */
#include "core/http/resolved_proxy.h"

#include "core/http/http_headers.h"
#include "core/util/text.h"

namespace tavro {

ResolvedProxy::ResolvedProxy(ProxyConfiguration configuration_, std::optional<std::string> password_)
    : configuration(std::move(configuration_)), password(std::move(password_)) {
    if (password && password->empty()) password.reset();
}

ResolvedProxy ResolvedProxy::system() {
    return ResolvedProxy(ProxyConfiguration{ProxyMode::system, ProxyScheme::http, "", 8080, std::nullopt},
                         std::nullopt);
}

ResolvedProxy ResolvedProxy::direct() {
    return ResolvedProxy(ProxyConfiguration{ProxyMode::direct, ProxyScheme::http, "", 8080, std::nullopt},
                         std::nullopt);
}

void ResolvedProxy::validate() const {
    if (configuration.mode != ProxyMode::manual) return;
    configuration.validate();
    ProxyConfiguration::validatePassword(password);
}

std::optional<ConnectionProxyDictionary> ResolvedProxy::connectionProxyDictionary() const {
    switch (configuration.mode) {
        case ProxyMode::system: return std::nullopt;
        case ProxyMode::direct: return ConnectionProxyDictionary{};
        case ProxyMode::manual: break;
    }
    // Runs before the endpoint is built, so a bad manual setting throws and no dictionary is
    // returned.
    validate();
    const ProxyEndpoint endpoint{configuration.normalizedHost(), configuration.port};
    ConnectionProxyDictionary dictionary;
    switch (configuration.scheme) {
        case ProxyScheme::socks5:
        case ProxyScheme::socks5h:
            dictionary.socks = endpoint;
            break;
        case ProxyScheme::http:
        case ProxyScheme::https:
            // One endpoint serves both kinds of request, whether the scheme is http or https.
            dictionary.http = endpoint;
            dictionary.https = endpoint;
            break;
    }
    return dictionary;
}

bool ResolvedProxy::matches(const ProxyProtectionSpace& space) const {
    if (!space.isProxy || configuration.mode != ProxyMode::manual) return false;
    std::string host = ascii::lowercased(text::trimmed(space.host));
    // Brackets around an IPv6 address are removed, so "[::1]" is compared as "::1". The size test
    // comes first because front() and back() need a non-empty string.
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host == ascii::lowercased(configuration.normalizedHost()) && space.port == configuration.port;
}

}  // namespace tavro
