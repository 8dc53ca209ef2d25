#pragma once
// How requests reach the internet: through the system's proxy settings,
// directly, or through one manually entered proxy. The password is never
// part of this record; it lives in the credential store and travels only in
// ResolvedProxy.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/util/raw_value.h"

namespace tavro {

enum class ProxyMode { system, direct, manual };
enum class ProxyScheme { http, https, socks5, socks5h };

std::string_view rawValue(ProxyMode mode);
template <>
std::optional<ProxyMode> fromRawValue<ProxyMode>(std::string_view raw);
std::string_view rawValue(ProxyScheme scheme);
template <>
std::optional<ProxyScheme> fromRawValue<ProxyScheme>(std::string_view raw);

class ProxyConfigurationError : public std::exception {
public:
    enum class Case { emptyHost, invalidHost, invalidPort, invalidCredentials };

    explicit ProxyConfigurationError(Case kind) : kind_(kind) {}

    Case kind() const { return kind_; }
    std::string code() const;
    std::string userMessage() const;
    const char* what() const noexcept override;

    bool operator==(const ProxyConfigurationError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

std::string_view caseName(ProxyConfigurationError::Case c);

struct ProxyConfiguration {
    ProxyMode mode = ProxyMode::system;
    ProxyScheme scheme = ProxyScheme::http;
    std::string host;  // as typed; IPv6 with or without brackets
    std::int64_t port = 8080;
    std::optional<std::string> username;

    bool operator==(const ProxyConfiguration&) const = default;

    // The host trimmed of white space, without the brackets of an IPv6 literal.
    std::string normalizedHost() const;
    // The user name trimmed; absent when that leaves nothing.
    std::optional<std::string> normalizedUsername() const;

    // Checks a manual setting; system and direct accept everything.
    // Throws ProxyConfigurationError.
    void validate() const;
    // Throws invalidCredentials when the password holds a control character.
    static void validatePassword(const std::optional<std::string>& password);

    // The proxy as a URL with user information, for a client that takes its
    // proxy as one URL. It holds the password in the clear: hand it to the
    // HTTP client in memory only, never to a command line, a log or a file.
    // Absent for system and direct. Throws ProxyConfigurationError.
    std::optional<std::string> formattedURL(const std::optional<std::string>& password) const;
};

void to_json(nlohmann::json& j, const ProxyConfiguration& configuration);
void from_json(const nlohmann::json& j, ProxyConfiguration& configuration);

}  // namespace tavro
