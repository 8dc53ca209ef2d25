#include "core/util/redaction.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/util/regex.h"
#include "core/util/text.h"
#include "core/util/url.h"

namespace tavro::redaction {
namespace {

constexpr std::array<std::string_view, 6> kUrlSchemes = {"http",   "https",   "socks4",
                                                         "socks4a", "socks5", "socks5h"};

constexpr std::array<std::string_view, 40> kAssignmentKeys = {
    "signature",        "payload",          "authorization",  "proxy-authorization",
    "cookie",           "set-cookie",       "access_token",   "refresh_token",
    "id_token",         "client_secret",    "api_key",        "apikey",
    "password",         "passwd",           "pwd",            "secret",
    "pairingSecret",    "clientNonce",      "serverNonce",    "applicationProof",
    "requestProof",     "securityToken",    "sessionId",      "x-amz-signature",
    "x-amz-credential", "x-amz-security-token", "x-goog-signature", "x-goog-credential",
    "x-goog-security-token", "key-pair-id", "policy",          "hdnea",
    "hdntl",            "hdnts",            "jwt",            "http_proxy",
    "https_proxy",      "all_proxy",        "socks_proxy",    "proxy",
};

const std::set<std::string, std::less<>>& sensitiveURLFields() {
    static const std::set<std::string, std::less<>> fields = {
        "accesskey",       "accesskeyid",     "accesstoken",     "apikey",         "auth",
        "authorization",   "authorizationcode", "awsaccesskeyid", "clientsecret",  "code",
        "cookie",          "credential",      "googleaccessid",  "hdnea",          "hdntl",
        "hdnts",           "hmac",            "idtoken",         "jwt",            "key",
        "keypairid",       "nonce",           "oauthcode",       "password",       "passwd",
        "policy",          "proof",           "pwd",             "refreshtoken",   "requestproof",
        "secret",          "securitytoken",   "session",         "sessionid",      "sid",
        "sig",             "signature",       "signed",          "token",          "xamzcredential",
        "xamzsecuritytoken", "xamzsignature", "xgoogcredential", "xgoogsecuritytoken",
        "xgoogsignature",
    };
    return fields;
}

const std::set<std::string, std::less<>>& sensitiveStructuredFields() {
    static const std::set<std::string, std::less<>> fields = {
        "accesskey",     "accesskeyid",   "accesstoken",   "allproxy",      "apikey",
        "applicationproof", "auth",       "authorization", "bearer",        "clientnonce",
        "clientsecret",  "cookie",        "credential",    "hmac",          "httpproxy",
        "httpsproxy",    "idtoken",       "jwt",           "key",           "nonce",
        "pairingsecret", "password",      "passwd",        "privatekey",    "proof",
        "proxy",         "proxyauthorization", "pwd",      "refreshtoken",  "requestproof",
        "secret",        "securitytoken", "servernonce",   "session",       "sessionid",
        "setcookie",     "signature",     "socksproxy",    "token",
    };
    return fields;
}

std::string escapeForPattern(std::string_view literal) {
    static constexpr std::string_view special = "\\^$.|?*+()[]{}";
    std::string out;
    for (char c : literal) {
        if (special.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::optional<Regex> compile(std::string_view pattern) {
    try {
        return Regex(pattern);
    } catch (const std::exception&) {
        return std::nullopt;  // the step is skipped
    }
}

struct Patterns {
    std::optional<Regex> httpURL;
    std::optional<Regex> spaceBrokenQueryTail;
    std::optional<Regex> spaceBrokenFragmentTail;
    std::optional<Regex> header;
    std::optional<Regex> credential;
    std::optional<Regex> assignment;
    std::optional<Regex> jwt;
    std::optional<Regex> awsAccessKey;
};

const Patterns& patterns() {
    static const Patterns compiled = [] {
        Patterns p;
        p.httpURL = compile(R"re((?i)(?:https?|socks(?:4a?|5h?))://[^\s\"'\\]+)re");
        p.spaceBrokenQueryTail = compile(
            R"re(^[ \t]+(?:[^\s\"'\\.,;!?()\[\]{}]+[ \t]+){0,2}([^\s\"'\\?#]*\?[^\s\"'\\=]+=[^\s\"'\\]*))re");
        p.spaceBrokenFragmentTail = compile(
            R"re(^[ \t]+(?:[^\s\"'\\.,;!?()\[\]{}]+[ \t]+){0,1}([^\s\"'#\\]+#[^\s\"'\\]+))re");
        p.header = compile(R"re((?im)\b(?:authorization|proxy-authorization|cookie|set-cookie)\s*:\s*[^\r\n]+)re");
        p.credential = compile(R"re((?i)\b(?:Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)re");
        std::string keys;
        for (std::string_view key : kAssignmentKeys) {
            if (!keys.empty()) keys.push_back('|');
            keys += escapeForPattern(key);
        }
        p.assignment = compile(R"re((?i)([\"']?(?:)re" + keys +
                               R"re()[\"']?\s*[:=]\s*)(?:\"[^\"]*\"|'[^']*'|[^\s,;&}\]]+))re");
        // Three base64url runs of at least 8 after "eyJ", each written as
        // "{8}" and a plain loop rather than "{8,}": the two match the same
        // text, but ICU saves a backtracking state per character for the
        // latter and gives up on runs of a few hundred kilobytes.
        p.jwt = compile(
            R"re(\beyJ[A-Za-z0-9_-]{8}[A-Za-z0-9_-]*\.[A-Za-z0-9_-]{8}[A-Za-z0-9_-]*\.[A-Za-z0-9_-]{8}[A-Za-z0-9_-]*\b)re");
        p.awsAccessKey = compile(R"re(\bAKIA[A-Z0-9]{16}\b)re");
        return p;
    }();
    return compiled;
}

std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool startsWithURLScheme(std::string_view text) {
    const std::string lower = asciiLowercased(text.substr(0, 12));
    return std::any_of(kUrlSchemes.begin(), kUrlSchemes.end(), [&](std::string_view scheme) {
        return lower.size() >= scheme.size() + 3 && lower.compare(0, scheme.size(), scheme) == 0 &&
               lower.compare(scheme.size(), 3, "://") == 0;
    });
}

bool isURLScheme(std::string_view scheme) {
    const std::string lower = asciiLowercased(scheme);
    return std::find(kUrlSchemes.begin(), kUrlSchemes.end(), lower) != kUrlSchemes.end();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding that refuses malformed escapes and results that are not
// UTF-8, so such an item can be told apart.
std::optional<std::string> percentDecodedStrictly(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int high = hexValue(s[i + 1]);
        const int low = hexValue(s[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!text::isValidUtf8(out)) return std::nullopt;
    return out;
}

struct QueryItemText {
    std::string_view name;
    std::optional<std::string_view> value;
};

QueryItemText splitQueryItem(std::string_view item) {
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) return {item, std::nullopt};
    return {item.substr(0, equals), item.substr(equals + 1)};
}

struct DecomposedURLParts {
    std::string base;
    std::vector<std::string> queryItems;  // as written, still percent-encoded
    bool hasUndecodableItem = false;
};

DecomposedURLParts decomposeFragmentAndQuery(std::string_view text) {
    DecomposedURLParts parts;
    const std::string_view beforeFragment = text.substr(0, text.find('#'));
    const auto question = beforeFragment.find('?');
    if (question == std::string_view::npos) {
        parts.base = std::string(beforeFragment);
        return parts;
    }
    parts.base = std::string(beforeFragment.substr(0, question));
    std::string_view rest = beforeFragment.substr(question + 1);
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        if (!piece.empty()) {
            parts.queryItems.emplace_back(piece);
            const QueryItemText item = splitQueryItem(piece);
            if (!percentDecodedStrictly(item.name) ||
                (item.value && !percentDecodedStrictly(*item.value)))
                parts.hasUndecodableItem = true;
        }
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return parts;
}

std::string stripAuthorityUserInfo(std::string_view text) {
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return std::string(text);
    const std::size_t authorityStart = schemeEnd + 3;
    const std::size_t authorityEnd = std::min(text.find_first_of("/?#", authorityStart), text.size());
    const std::string_view authority = text.substr(authorityStart, authorityEnd - authorityStart);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    std::string out(text.substr(0, authorityStart));
    out.append(text.substr(authorityStart + at + 1));
    return out;
}

bool keepsQueryItem(std::string_view item) {
    const auto name = percentDecodedStrictly(splitQueryItem(item).name);
    return name && !isSensitiveURLField(*name);
}

std::string joinKeptItems(const std::vector<std::string>& items) {
    std::string joined;
    for (const auto& item : items) {
        if (!keepsQueryItem(item)) continue;
        if (!joined.empty()) joined.push_back('&');
        joined += item;
    }
    return joined;
}

std::string sanitizeURLParts(const DecomposedURLParts& parts, bool stripUserInfo) {
    std::string out = stripUserInfo ? stripAuthorityUserInfo(parts.base) : parts.base;
    const std::string kept = joinKeptItems(parts.queryItems);
    if (!kept.empty()) out += "?" + kept;
    return out;
}

bool isPlainTrailingDelimiter(char c) {
    return c == '.' || c == ',' || c == ';' || c == '!' || c == '?';
}

char openerOf(char closing) {
    switch (closing) {
        case ')': return '(';
        case ']': return '[';
        case '}': return '{';
        default: return '\0';
    }
}

std::pair<std::string, std::string> splitTrailingDelimiterSuffix(std::string_view match) {
    // Bracket counts are kept up to date as characters move to the suffix, so
    // a long run of closing brackets costs one pass.
    std::array<std::ptrdiff_t, 256> counts{};
    for (char c : match) ++counts[static_cast<unsigned char>(c)];
    std::string_view candidate = match;
    while (!candidate.empty()) {
        const char last = candidate.back();
        bool move = isPlainTrailingDelimiter(last);
        if (!move) {
            const char opener = openerOf(last);
            move = opener != '\0' &&
                   counts[static_cast<unsigned char>(last)] > counts[static_cast<unsigned char>(opener)];
        }
        if (!move) break;
        --counts[static_cast<unsigned char>(last)];
        candidate.remove_suffix(1);
    }
    return {std::string(candidate), std::string(match.substr(candidate.size()))};
}

struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// A URL broken by spaces, with its query or fragment one to three words after
// its path, must not leak that query or fragment.
std::optional<Range> findSpaceBrokenTailRange(std::string_view text, std::size_t after) {
    std::string_view segment = text.substr(after);
    // Both patterns end within the third run of characters other than space
    // and tab; looking no further keeps a line of many URLs linear.
    std::size_t reach = segment.find_first_not_of(" \t");
    for (int token = 0; token < 3 && reach != std::string_view::npos; ++token) {
        reach = segment.find_first_of(" \t", reach);
        if (reach != std::string_view::npos) reach = segment.find_first_not_of(" \t", reach);
    }
    if (reach != std::string_view::npos) segment = segment.substr(0, reach);
    segment = segment.substr(0, segment.find_first_of("\r\n\"'\\"));
    for (const auto* pattern : {&patterns().spaceBrokenQueryTail, &patterns().spaceBrokenFragmentTail}) {
        if (!*pattern) continue;
        const auto match = (*pattern)->firstMatch(segment);
        if (!match) continue;
        if (match->groups.size() < 2 || !match->groups[1]) return std::nullopt;
        const std::string& tail = *match->groups[1];
        if (startsWithURLScheme(tail)) return std::nullopt;
        // The tail is the pattern's last group, so it ends where the match does.
        return Range{after + match->end - tail.size(), after + match->end};
    }
    return std::nullopt;
}

std::string redactSingleURL(const std::string& candidate, const std::string& suffix,
                            std::string_view raw) {
    if (!startsWithURLScheme(candidate)) return std::string(raw);
    const DecomposedURLParts parts = decomposeFragmentAndQuery(candidate);
    if (!parts.hasUndecodableItem) {
        if (auto url = Url::parse(candidate); url && url->scheme && isURLScheme(*url->scheme)) {
            const bool removesNothing = !url->user && !url->password && !url->fragment &&
                                        std::all_of(parts.queryItems.begin(), parts.queryItems.end(),
                                                    [](const std::string& item) { return keepsQueryItem(item); });
            // A URL without secrets stays exactly as written, whatever its
            // encoding.
            if (removesNothing) return candidate + suffix;
            url->user.reset();
            url->password.reset();
            url->fragment.reset();
            if (url->query) {
                // Kept items stay exactly as written.
                std::vector<std::string> items;
                std::string_view rest = *url->query;
                while (true) {
                    const auto amp = rest.find('&');
                    items.emplace_back(rest.substr(0, amp));
                    if (amp == std::string_view::npos) break;
                    rest = rest.substr(amp + 1);
                }
                std::string kept;
                bool any = false;
                for (const auto& item : items) {
                    if (!keepsQueryItem(item)) continue;
                    if (any) kept.push_back('&');
                    kept += item;
                    any = true;
                }
                if (any) {
                    url->query = kept;
                } else {
                    url->query.reset();
                }
            }
            return url->displayString() + suffix;
        }
    }
    return sanitizeURLParts(parts, true) + suffix;
}

std::string redactURLs(std::string text) {
    const auto& regex = patterns().httpURL;
    if (!regex) return text;
    const auto matches = regex->allMatches(text);
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const std::string raw = text.substr(it->begin, it->end - it->begin);
        auto [candidate, suffix] = splitTrailingDelimiterSuffix(raw);
        if (raw.find_first_of("?#") == std::string::npos && suffix.empty()) {
            if (const auto tail = findSpaceBrokenTailRange(text, it->end)) {
                const std::string tailText = text.substr(tail->begin, tail->end - tail->begin);
                auto [tailCandidate, tailSuffix] = splitTrailingDelimiterSuffix(tailText);
                const std::string replacement =
                    sanitizeURLParts(decomposeFragmentAndQuery(tailCandidate), false) + tailSuffix;
                text.replace(tail->begin, tail->end - tail->begin, replacement);
            }
        }
        text.replace(it->begin, it->end - it->begin, redactSingleURL(candidate, suffix, raw));
    }
    return text;
}

// The URL's scheme when `text` ends with one of the six, matched like the
// URL pattern does (without regard to case); empty otherwise.
std::size_t schemeLengthBefore(std::string_view text) {
    std::size_t best = 0;
    for (std::string_view scheme : kUrlSchemes) {
        if (scheme.size() > best && text.size() >= scheme.size() &&
            asciiLowercased(text.substr(text.size() - scheme.size())) == scheme)
            best = scheme.size();
    }
    return best;
}

// What the URL pattern's [^\s\"'\\] refuses besides the backslash: white
// space as ICU's \s reads it ([\t\n\f\r\p{Z}]) and the two quotes.
bool endsURL(UChar32 c) {
    return c == '"' || c == '\'' || c == '\t' || c == '\n' || c == '\f' || c == '\r' ||
           (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

// A URL inside escaped JSON ("https:\/\/host\/v?token=1") ends where the
// plain URL would, except that the escape "\/" belongs to it.
std::size_t escapedURLEnd(std::string_view text, std::size_t from) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    auto i = static_cast<int32_t>(from);
    while (i < length) {
        if (text[static_cast<std::size_t>(i)] == '\\') {
            if (i + 1 < length && text[static_cast<std::size_t>(i) + 1] == '/') {
                i += 2;
                continue;
            }
            break;
        }
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        if (endsURL(c)) return static_cast<std::size_t>(start);
    }
    return static_cast<std::size_t>(i);
}

std::string replacedAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// URLs written with JSON's escaped slashes (our own log lines, documents of
// other programs) lose their secrets like plain ones: each is unescaped,
// redacted as one URL and escaped again.
std::string redactEscapedURLs(std::string text) {
    static constexpr std::string_view separator = ":\\/\\/";
    struct Found {
        std::size_t begin, end;
    };
    std::vector<Found> found;
    std::size_t searchFrom = 0;
    for (auto at = text.find(separator); at != std::string::npos; at = text.find(separator, searchFrom)) {
        const std::size_t scheme = schemeLengthBefore(std::string_view(text).substr(0, at));
        searchFrom = at + separator.size();
        // Only a URL is read to its end, so every byte is read once.
        if (scheme == 0) continue;
        const std::size_t end = escapedURLEnd(text, searchFrom);
        found.push_back({at - scheme, end});
        searchFrom = end;
    }
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        const std::string raw = replacedAll(std::string_view(text).substr(it->begin, it->end - it->begin), "\\/", "/");
        auto [candidate, suffix] = splitTrailingDelimiterSuffix(raw);
        const std::string redacted = redactSingleURL(candidate, suffix, raw);
        text.replace(it->begin, it->end - it->begin, replacedAll(redacted, "/", "\\/"));
    }
    return text;
}

// A header's value runs to the end of its line. In escaped text (a JSON
// string, a logged literal) a line ends at the two characters \n or \r as
// well: the value stops there, and what follows is a line of its own that
// may start another header.
std::string redactHeaders(const std::string& text) {
    static constexpr std::string_view marker = "<redacted-header>";
    const auto& regex = patterns().header;
    if (!regex) return text;
    // The same text with every escaped line break made a real one, so the
    // pattern sees the lines; every byte keeps its offset.
    std::optional<std::string> searched;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') continue;
        if (text[i + 1] == 'n' || text[i + 1] == 'r') {
            if (!searched) searched = text;
            (*searched)[i] = '\n';
            (*searched)[i + 1] = '\n';
        }
        ++i;  // an escaped backslash does not escape what follows it
    }
    if (!searched) return regex->replaceAll(text, marker);
    std::string out;
    out.reserve(text.size());
    std::size_t kept = 0;
    for (const auto& match : regex->allMatches(*searched)) {
        out.append(text, kept, match.begin - kept);
        out.append(marker);
        kept = match.end;
    }
    out.append(text, kept);
    return out;
}

std::string replaceAll(const std::optional<Regex>& regex, const std::string& text,
                       std::string_view replacement) {
    if (!regex) return text;
    return regex->replaceAll(text, replacement);
}

// Every step of redact() needs one of these to change a text: a URL's "://"
// (escaped or not) or a header's ':', an assignment's ':' or '=', a
// credential's "Bearer" or "Basic", a token's "eyJ", an access key's "AKIA".
// Most messages (a finished row's "Saved") have none, and then the
// patterns, each a matcher set up per search, need not run. Only plain ASCII is
// vouched for: the caseless words also match other scripts' letters.
bool cannotHoldSecrets(std::string_view text) {
    if (!text::isAscii(text) || text.find_first_of(":=") != std::string_view::npos) return false;
    const auto holds = [&](std::string_view word) {
        return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
                   return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
               }) != text.end();
    };
    return text.find("eyJ") == std::string_view::npos && text.find("AKIA") == std::string_view::npos &&
           !holds("bearer") && !holds("basic");
}

}  // namespace

std::string normalizeFieldName(std::string_view name) { return text::normalizedKey(name); }

bool isSensitiveURLField(std::string_view name) {
    const std::string normalized = normalizeFieldName(name);
    if (sensitiveURLFields().count(normalized) != 0) return true;
    for (std::string_view part : {"token", "signature", "credential", "secret"}) {
        if (normalized.find(part) != std::string::npos) return true;
    }
    return normalized.ends_with("proof") || normalized.ends_with("nonce");
}

bool isSensitiveStructuredField(std::string_view name) {
    const std::string normalized = normalizeFieldName(name);
    if (sensitiveStructuredFields().count(normalized) != 0) return true;
    for (std::string_view part : {"token", "secret", "password", "credential", "signature"}) {
        if (normalized.find(part) != std::string::npos) return true;
    }
    return normalized.ends_with("proof") || normalized.ends_with("nonce");
}

std::string redact(std::string_view input) {
    if (cannotHoldSecrets(input)) return std::string(input);
    // Every offset below is a byte offset into valid UTF-8.
    std::string text = text::isValidUtf8(input) ? std::string(input)
                                                : text::fromScalars(text::scalars(input));
    const Patterns& p = patterns();
    try {
        text = redactURLs(std::move(text));
        text = redactEscapedURLs(std::move(text));
        text = redactHeaders(text);
        text = replaceAll(p.credential, text, "<redacted-credential>");
        text = replaceAll(p.assignment, text, "$1<redacted>");
        text = replaceAll(p.jwt, text, "<redacted-jwt>");
        text = replaceAll(p.awsAccessKey, text, "<redacted-access-key>");
    } catch (const std::exception&) {
        // A search that gave up (a pathological run too long to backtrack
        // through) cannot vouch for the text: none of it is shown.
        return std::string(kUnredactableMarker);
    }
    return text;
}

std::string redactURL(std::string_view text) { return redact(text); }

std::map<std::string, std::string> sanitizeExtra(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : extra) {
        if (isSensitiveStructuredField(key)) continue;
        out.emplace(key, redact(value));
    }
    return out;
}

}  // namespace tavro::redaction
