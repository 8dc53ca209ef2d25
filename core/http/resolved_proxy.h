#pragma once
// The proxy choice together with its password, as the HTTP client applies
// it. Never written anywhere: it exists only in memory.

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/proxy_configuration.h"

namespace tavro {

struct ProxyEndpoint {
    std::string host;
    std::int64_t port = 0;

    bool operator==(const ProxyEndpoint&) const = default;
};

// Which proxy a connection goes through, per kind of request. No field set
// means no proxy at all. It carries no credentials: they reach the proxy only
// in answer to its authentication challenge.
struct ConnectionProxyDictionary {
    std::optional<ProxyEndpoint> http;   // plain requests
    std::optional<ProxyEndpoint> https;  // secure requests, tunnelled
    std::optional<ProxyEndpoint> socks;  // every request

    bool empty() const { return !http && !https && !socks; }
    bool operator==(const ConnectionProxyDictionary&) const = default;
};

// Where an authentication challenge came from.
struct ProxyProtectionSpace {
    bool isProxy = false;  // a proxy's challenge (407), not the server's (401)
    std::string host;
    std::int64_t port = 0;
};

struct ResolvedProxy {
    ProxyConfiguration configuration;
    std::optional<std::string> password;  // absent when none; never empty

    ResolvedProxy() = default;
    // An empty password is stored as absent.
    ResolvedProxy(ProxyConfiguration configuration, std::optional<std::string> password);

    static ResolvedProxy system();
    static ResolvedProxy direct();

    // Throws ProxyConfigurationError when a manual setting or its password
    // fails validation; system and direct always pass.
    void validate() const;

    // Absent: keep the system's proxy settings. Empty: no proxy. Otherwise
    // the manual proxy, one HTTP proxy serving plain and secure requests, or
    // one SOCKS proxy. A manual setting that fails validation throws
    // ProxyConfigurationError: it never falls back to the system's proxy or
    // to no proxy, which would send the user's traffic where they chose it
    // should not go.
    std::optional<ConnectionProxyDictionary> connectionProxyDictionary() const;

    // True only for a proxy's challenge from the configured manual proxy's
    // host and port, so the password never goes to anyone else.
    bool matches(const ProxyProtectionSpace& space) const;

    bool operator==(const ResolvedProxy&) const = default;
};

}  // namespace tavro
