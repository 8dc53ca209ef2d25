/*
 * Checks a manually entered proxy, turns it into one URL and maps the setting to and from JSON.
 * formattedURL runs the whole path: it validates the fields and the password, takes the normalized
 * host and user name, encodes the credentials, and parses the finished text once more before
 * returning it. The checks read raw fields as well as the normalized host, because trimming can
 * hide a character that must be refused. Reading from JSON runs no checks, so a stored setting is
 * judged only when validate or formattedURL is called.
 */
#include "core/model/proxy_configuration.h"

#include <algorithm>

#include "core/util/json_fields.h"
#include "core/util/text.h"
#include "core/util/url.h"

namespace tavro {
namespace {
using Case = ProxyConfigurationError::Case;

bool isControl(char32_t c) { return c < 32 || c == 127; }

// UTF-8 encodes every scalar below 128 as that one byte and never uses such a
// byte inside a longer sequence, so a byte test finds exactly these scalars.
bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

// What the platform leaves unencoded in URL user information besides the
// unreserved characters: the sub-delimiters. ":" and "@" are always encoded.
constexpr std::string_view userInfoAllowed = "!$&'()*+,;=";
}  // namespace

std::string_view rawValue(ProxyMode mode) {
    switch (mode) {
        case ProxyMode::system: return "system";
        case ProxyMode::direct: return "direct";
        case ProxyMode::manual: return "manual";
    }
    return "system";
}

template <>
std::optional<ProxyMode> fromRawValue<ProxyMode>(std::string_view raw) {
    // Searching through rawValue keeps each spelling in one place. The match is exact, so "Manual"
    // finds nothing, and a new mode must join this list before its name can be read back.
    for (auto mode : {ProxyMode::system, ProxyMode::direct, ProxyMode::manual}) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

std::string_view rawValue(ProxyScheme scheme) {
    switch (scheme) {
        case ProxyScheme::http: return "http";
        case ProxyScheme::https: return "https";
        case ProxyScheme::socks5: return "socks5";
        case ProxyScheme::socks5h: return "socks5h";
    }
    return "http";
}

template <>
std::optional<ProxyScheme> fromRawValue<ProxyScheme>(std::string_view raw) {
    for (auto scheme : {ProxyScheme::http, ProxyScheme::https, ProxyScheme::socks5, ProxyScheme::socks5h}) {
        if (rawValue(scheme) == raw) return scheme;
    }
    return std::nullopt;
}

std::string_view caseName(ProxyConfigurationError::Case c) {
    switch (c) {
        case Case::emptyHost: return "emptyHost";
        case Case::invalidHost: return "invalidHost";
        case Case::invalidPort: return "invalidPort";
        case Case::invalidCredentials: return "invalidCredentials";
    }
    return "invalidHost";
}

std::string ProxyConfigurationError::code() const { return std::string(caseName(kind_)); }

std::string ProxyConfigurationError::userMessage() const { return what(); }

// Returns string literals, so it allocates nothing and the pointer stays valid after the error is
// gone; userMessage copies the same text.
const char* ProxyConfigurationError::what() const noexcept {
    switch (kind_) {
        case Case::emptyHost: return "Enter a proxy host.";
        case Case::invalidHost:
            return "Proxy host must be a valid hostname or IP address without schemes, paths, spaces, or credentials.";
        case Case::invalidPort: return "Proxy port must be between 1 and 65535.";
        case Case::invalidCredentials: return "Proxy username or password contains invalid control characters.";
    }
    return "";
}

std::string ProxyConfiguration::normalizedHost() const {
    std::string trimmed = text::trimmed(host);
    // The size test comes first because front and back need a non-empty string. "[::1]" has 5
    // characters, so substr(1, 3) gives "::1"; "[]" becomes empty. White space just inside the
    // brackets stays, and validate refuses it.
    if (trimmed.size() > 1 && trimmed.front() == '[' && trimmed.back() == ']') {
        trimmed = trimmed.substr(1, trimmed.size() - 2);
    }
    return trimmed;
}

std::optional<std::string> ProxyConfiguration::normalizedUsername() const {
    if (!username) return std::nullopt;
    std::string trimmed = text::trimmed(*username);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

void ProxyConfiguration::validate() const {
    if (mode != ProxyMode::manual) return;
    // Tested before trimming, which could drop a line break at either end and let the host
    // through.
    if (hasControlCharacter(host)) throw ProxyConfigurationError(Case::invalidHost);
    if (text::trimmed(host).empty()) throw ProxyConfigurationError(Case::emptyHost);
    const std::string normalized = normalizedHost();
    // "[]" gets past the previous test and is empty only once its brackets are gone.
    if (normalized.empty()) throw ProxyConfigurationError(Case::emptyHost);
    constexpr std::u32string_view forbidden = U"@/?#\\[]";
    for (char32_t c : text::scalars(normalized)) {
        if (isControl(c) || text::isWhitespace(c) || text::isNewline(c) ||
            forbidden.find(c) != std::u32string_view::npos) {
            throw ProxyConfigurationError(Case::invalidHost);
        }
    }
    // A single colon means a port was typed with the host, as in "myproxy:8080". An IPv6 literal
    // has at least two, as in "::1", so other counts go on.
    if (std::count(normalized.begin(), normalized.end(), ':') == 1) throw ProxyConfigurationError(Case::invalidHost);
    if (port < 1 || port > 65535) throw ProxyConfigurationError(Case::invalidPort);
    if (username && hasControlCharacter(*username)) throw ProxyConfigurationError(Case::invalidCredentials);
}

void ProxyConfiguration::validatePassword(const std::optional<std::string>& password) {
    if (password && hasControlCharacter(*password)) throw ProxyConfigurationError(Case::invalidCredentials);
}

std::optional<std::string> ProxyConfiguration::formattedURL(const std::optional<std::string>& password) const {
    if (mode != ProxyMode::manual) return std::nullopt;
    validate();
    validatePassword(password);
    std::string hostPart = normalizedHost();
    // After validate a colon can only mean two or more, so the host is taken as IPv6 and
    // bracketed; otherwise its colons would run into the one before the port.
    if (hostPart.find(':') != std::string::npos) {
        hostPart.insert(hostPart.begin(), '[');
        hostPart.push_back(']');
    }
    const auto user = normalizedUsername();
    // An empty password counts as none. A password without a user name still gets its colon,
    // giving ":secret@", while a user name alone gets none.
    const bool hasPassword = password && !password->empty();

    std::string text = std::string(rawValue(scheme)) + "://";
    if (user || hasPassword) {
        if (user) text += percentEncode(*user, userInfoAllowed);
        if (hasPassword) {
            text += ':';
            text += percentEncode(*password, userInfoAllowed);
        }
        text += "@";
    }
    text += hostPart;
    text += ':';
    text += std::to_string(port);
    // The host passed validation, but only a URL that reads back with the
    // same host is a URL at all.
    const auto parsed = Url::parse(text);
    if (!parsed || !parsed->host || parsed->host->empty()) throw ProxyConfigurationError(Case::invalidHost);
    return text;
}

void to_json(nlohmann::json& j, const ProxyConfiguration& configuration) {
    j = Json::object();
    jsonfields::put(j, "mode", configuration.mode);
    jsonfields::put(j, "scheme", configuration.scheme);
    jsonfields::put(j, "host", configuration.host);
    jsonfields::put(j, "port", configuration.port);
    jsonfields::putOptional(j, "username", configuration.username);
}

void from_json(const nlohmann::json& j, ProxyConfiguration& configuration) {
    requireObject(j, "ProxyConfiguration");
    configuration.mode = jsonfields::required<ProxyMode>(j, "mode");
    configuration.scheme = jsonfields::required<ProxyScheme>(j, "scheme");
    configuration.host = jsonfields::required<std::string>(j, "host");
    configuration.port = jsonfields::required<std::int64_t>(j, "port");
    configuration.username = jsonfields::optional<std::string>(j, "username");
}

}  // namespace tavro
