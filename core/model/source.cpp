#include "core/model/source.h"

#include <algorithm>
#include <vector>

#include "core/util/json_fields.h"
#include "core/util/text.h"
#include "core/util/url.h"

namespace tavro {
namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view part) { return contains(text, part); });
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

template <std::size_t N>
bool isListed(const std::array<std::string_view, N>& list, std::string_view normalized) {
    return std::find(list.begin(), list.end(), normalized) != list.end();
}

}  // namespace

namespace detail {

bool isSensitiveHeaderName(std::string_view name) {
    const std::string n = text::normalizedKey(name);
    if (isListed(Source::sensitiveHeaderNames, n)) return true;
    if (containsAny(n, {"authorization", "token", "secret", "credential", "signature", "password",
                        "passwd", "session"}))
        return true;
    if (endsWith(n, "proof")) return true;
    return containsAny(n, {"apikey", "accesskey", "privatekey", "signingkey"});
}

// Narrower than the header rule on purpose: "password", "session" and
// "sessionid" only match exactly, so keys like "usersession" stay.
bool isSensitiveQueryKey(std::string_view key) {
    const std::string n = text::normalizedKey(key);
    if (isListed(Source::sensitiveQueryKeys, n)) return true;
    if (containsAny(n, {"token", "secret", "signature", "credential"})) return true;
    return endsWith(n, "proof") || endsWith(n, "nonce");
}

namespace {

// A link this parser refuses may still be one a browser or the page
// extractor accepts and sends: it counts as carrying credentials when its
// text shows user information or any query-like item with a sensitive key,
// so a stored copy asks for fresh credentials instead of failing.
bool unparsedTextLooksCredentialed(std::string_view text) {
    if (const auto schemeEnd = text.find("://"); schemeEnd != std::string_view::npos) {
        const std::string_view afterScheme = text.substr(schemeEnd + 3);
        if (afterScheme.substr(0, afterScheme.find_first_of("/?#")).find('@') != std::string_view::npos) return true;
    }
    const auto itemsStart = text.find_first_of("?#");
    if (itemsStart == std::string_view::npos) return false;
    std::string_view rest = text.substr(itemsStart + 1);
    while (true) {
        const auto end = rest.find_first_of("&?#");
        const std::string_view piece = rest.substr(0, end);
        if (isSensitiveQueryKey(percentDecode(piece.substr(0, piece.find('='))))) return true;
        if (end == std::string_view::npos) return false;
        rest.remove_prefix(end + 1);
    }
}

}  // namespace

bool containsSensitiveURLMaterial(std::string_view url) {
    if (url.empty()) return false;
    const std::optional<Url> parsed = Url::parse(url);
    if (!parsed) return unparsedTextLooksCredentialed(url);
    if (parsed->user || parsed->password) return true;
    for (const QueryItem& item : parsed->queryItems()) {
        if (isSensitiveQueryKey(item.name)) return true;
    }
    return false;
}

}  // namespace detail

bool Source::hasTransferCredentials() const {
    // A cookie of only white space still goes out as a header.
    if (!cookie.empty()) return true;
    for (const auto& [name, value] : extraHeaders) {
        if (detail::isSensitiveHeaderName(name)) return true;
    }
    return detail::containsSensitiveURLMaterial(url) ||
           detail::containsSensitiveURLMaterial(referrer);
}

bool Source::needsCredentialRefresh() const {
    return credentialRefreshRequired.value_or(false) && !hasTransferCredentials();
}

Source Source::redacted() const {
    Source copy;
    copy.url = redactedURL(url);
    copy.referrer = redactedURL(referrer);
    copy.userAgent = userAgent;
    for (const auto& [name, value] : extraHeaders) {
        if (!detail::isSensitiveHeaderName(name)) copy.extraHeaders.emplace(name, value);
    }
    // The queue relies on this flag when it restores a saved row: the stripped
    // copy can only be downloaded after the browser supplies credentials again.
    if (credentialRefreshRequired.value_or(false) || hasTransferCredentials())
        copy.credentialRefreshRequired = true;
    return copy;
}

std::string Source::redactedURL(std::string_view url) {
    if (url.empty()) return {};
    std::optional<Url> parsed = Url::parse(url);
    if (!parsed) return {};
    const std::string scheme = parsed->lowercasedScheme();
    if (scheme != "http" && scheme != "https") return {};
    if (!parsed->host || parsed->host->empty()) return {};

    parsed->user.reset();
    parsed->password.reset();
    parsed->fragment.reset();
    if (parsed->query) {
        // Sensitive items go whole (name and value); nothing is masked. An
        // empty result drops the "?" too.
        std::vector<QueryItem> kept;
        for (QueryItem& item : parsed->queryItems()) {
            if (!detail::isSensitiveQueryKey(item.name)) kept.push_back(std::move(item));
        }
        parsed->setQueryItems(kept);
    }
    // The host keeps the form the user gave it.
    return parsed->displayString();
}

void to_json(nlohmann::json& j, const Source& source) {
    j = Json::object();
    jsonfields::put(j, "url", source.url);
    jsonfields::put(j, "referrer", source.referrer);
    jsonfields::put(j, "userAgent", source.userAgent);
    jsonfields::put(j, "cookie", source.cookie);
    jsonfields::put(j, "extraHeaders", source.extraHeaders);
    jsonfields::putOptional(j, "credentialRefreshRequired", source.credentialRefreshRequired);
}

void from_json(const nlohmann::json& j, Source& source) {
    requireObject(j, "Source");
    Source out;
    out.url = jsonfields::required<std::string>(j, "url");
    out.referrer = jsonfields::required<std::string>(j, "referrer");
    out.userAgent = jsonfields::required<std::string>(j, "userAgent");
    out.cookie = jsonfields::required<std::string>(j, "cookie");
    out.extraHeaders = jsonfields::required<std::map<std::string, std::string>>(j, "extraHeaders");
    out.credentialRefreshRequired = jsonfields::optional<bool>(j, "credentialRefreshRequired");
    source = std::move(out);
}

}  // namespace tavro
