#include "core/util/url.h"

#include <arpa/inet.h>

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <tuple>

#include "core/util/text.h"

namespace tavro {
namespace {

constexpr int kMaxPort = 65535;
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr std::size_t kMaxIpv6LiteralLength = 45;  // INET6_ADDRSTRLEN - 1

// Query-safe characters beyond the unreserved set that rewritten items keep
// as they are. "+" is escaped: a decoded "+" is a literal plus, and a raw one
// would read as a space to form decoders.
constexpr std::string_view kQueryNameAllowed = "!$'()*,;:@/?";
constexpr std::string_view kQueryValueAllowed = "!$'()*,;:@/?=";

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(unsigned char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimiter(unsigned char c) { return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos; }

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Space, ASCII controls and DEL never appear in a URL as written.
bool isRefusedByte(unsigned char c) { return c <= 0x20 || c == 0x7F; }

bool isValidScheme(std::string_view s) {
    if (s.empty() || !isAlpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
    });
}

void appendEscape(std::string& out, unsigned char c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += '%';
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
}

// Browsers send non-ASCII text percent-encoded as UTF-8; a pasted URL may
// carry it raw. Everything printable in ASCII is kept as written.
std::string escapeNonAscii(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            appendEscape(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool isValidIpv6(std::string_view inside) {
    if (inside.empty() || inside.size() > kMaxIpv6LiteralLength) return false;
    const std::string text(inside);
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Registered names only: unreserved characters and sub-delimiters. A
// percent-escape, a backslash or a non-ASCII byte in a host is read
// differently by different parsers (and so by the HTTP library that
// connects), and browsers never send one, so such a host is refused rather
// than guessed at.
bool isValidRegisteredName(std::string_view host) {
    return std::all_of(host.begin(), host.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return isUnreserved(c) || isSubDelimiter(c);
    });
}

// The URL standard's domain-to-ASCII: UTS #46 without transitional
// processing, with the bidirectional and joiner checks, and without the
// hyphen and DNS length checks. The instance is immutable once made and
// may be shared between threads.
const icu::IDNA* uts46() {
    static const icu::IDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::IDNA* made = icu::IDNA::createUTS46Instance(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                UIDNA_NONTRANSITIONAL_TO_UNICODE,
            status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return instance;
}

constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                            UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                            UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The ASCII form browsers send for an internationalised host name; absent
// when IDNA refuses it (invalid UTF-8 included).
std::optional<std::string> asciiHostName(std::string_view host) {
    const icu::IDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    std::string ascii;
    icu::StringByteSink<std::string> sink(&ascii);
    icu::IDNAInfo info;
    UErrorCode status = U_ZERO_ERROR;
    idna->nameToASCII_UTF8(icu::StringPiece(host.data(), static_cast<int32_t>(host.size())), sink, info, status);
    if (U_FAILURE(status) || (info.getErrors() & ~kIgnoredIdnaErrors) != 0 || ascii.empty()) return std::nullopt;
    return ascii;
}

// The name an ASCII host stands for, read back from its ASCII form rather
// than taken as typed: mapping folds case, width and look-alike forms
// ("Ⓑⓐⓓ.example" is sent to "bad.example"), so only this form shows the
// host that is really contacted. Absent when IDNA refuses it.
std::optional<std::string> unicodeHostName(std::string_view ascii) {
    const icu::IDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    std::string unicode;
    icu::StringByteSink<std::string> sink(&unicode);
    icu::IDNAInfo info;
    UErrorCode status = U_ZERO_ERROR;
    idna->nameToUnicodeUTF8(icu::StringPiece(ascii.data(), static_cast<int32_t>(ascii.size())), sink, info,
                            status);
    if (U_FAILURE(status) || (info.getErrors() & ~kIgnoredIdnaErrors) != 0 || unicode.empty()) return std::nullopt;
    return unicode;
}

std::optional<int> parsePort(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (char ch : text) {
        if (!isDigit(static_cast<unsigned char>(ch))) return std::nullopt;
        value = value * 10 + (ch - '0');
        if (value > kMaxPort) return std::nullopt;
    }
    return value;
}

bool parseAuthority(std::string_view authority, Url& url) {
    // A backslash ends the host for browsers but not for RFC 3986 parsers;
    // the two readings name different hosts, so neither is chosen.
    if (authority.find('\\') != std::string_view::npos) return false;
    std::string_view hostAndPort = authority;
    const auto at = authority.find('@');
    bool hasUserInfo = false;
    if (at != std::string_view::npos) {
        // Several "@" are read as first or last one by different parsers.
        if (authority.find('@', at + 1) != std::string_view::npos) return false;
        hasUserInfo = true;
        const std::string_view userInfo = authority.substr(0, at);
        hostAndPort = authority.substr(at + 1);
        const auto colon = userInfo.find(':');
        url.user = escapeNonAscii(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) url.password = escapeNonAscii(userInfo.substr(colon + 1));
    }

    std::string_view host;
    std::optional<std::string_view> portText;
    if (!hostAndPort.empty() && hostAndPort[0] == '[') {
        const auto close = hostAndPort.find(']');
        if (close == std::string_view::npos) return false;
        if (!isValidIpv6(hostAndPort.substr(1, close - 1))) return false;
        host = hostAndPort.substr(0, close + 1);
        const std::string_view after = hostAndPort.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return false;
            portText = after.substr(1);
        }
    } else {
        const auto colon = hostAndPort.find(':');
        host = hostAndPort.substr(0, colon);
        if (colon != std::string_view::npos) portText = hostAndPort.substr(colon + 1);
        if (!text::isAscii(host)) {
            // Only the raw form: a percent-escaped name is still refused
            // below, since parsers disagree on whether to decode it.
            if (host.find('%') != std::string_view::npos) return false;
            auto ascii = asciiHostName(host);
            if (!ascii || !isValidRegisteredName(*ascii)) return false;
            auto shown = unicodeHostName(*ascii);
            if (!shown) return false;
            // A name that maps to plain ASCII ("ｅｘａｍｐｌｅ.com") has
            // one form only.
            if (*shown != *ascii) url.displayHost = std::move(*shown);
            url.host = std::move(*ascii);
        } else if (!isValidRegisteredName(host)) {
            return false;
        }
    }
    if (host.empty() && (hasUserInfo || portText)) return false;
    // An empty port ("host:") is allowed by the grammar and means the default.
    if (portText && !portText->empty()) {
        url.port = parsePort(*portText);
        if (!url.port) return false;
    }
    if (!url.host) url.host = std::string(host);
    return true;
}

bool isHttpScheme(std::string_view lowercasedScheme) {
    return lowercasedScheme == "http" || lowercasedScheme == "https";
}

bool hasAuthority(const Url& url) {
    return url.host || url.user || url.password || url.port;
}

void removeLastSegment(std::string& output) {
    const auto slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    output.reserve(input.size());
    std::size_t i = 0;
    while (i < input.size()) {
        const std::string_view rest = input.substr(i);
        if (rest.starts_with("../")) {
            i += 3;
        } else if (rest.starts_with("./")) {
            i += 2;
        } else if (rest.starts_with("/./")) {
            i += 2;
        } else if (rest == "/.") {
            output += '/';
            break;
        } else if (rest.starts_with("/../")) {
            i += 3;
            removeLastSegment(output);
        } else if (rest == "/..") {
            removeLastSegment(output);
            output += '/';
            break;
        } else if (rest == "." || rest == "..") {
            break;
        } else {
            const auto next = rest.find('/', 1);
            const std::string_view segment = rest.substr(0, next);
            output += segment;
            i += segment.size();
        }
    }
    return output;
}

std::string mergePaths(const Url& base, std::string_view referencePath) {
    if (hasAuthority(base) && base.path.empty()) return "/" + std::string(referencePath);
    const auto slash = base.path.rfind('/');
    if (slash == std::string::npos) return std::string(referencePath);
    return base.path.substr(0, slash + 1) + std::string(referencePath);
}

// What a browser does with a link it cannot take as written: surrounding
// white space and controls dropped, tabs and line breaks inside removed,
// any other space or control percent-encoded.
std::string cleanedReference(std::string_view reference) {
    std::size_t begin = 0;
    std::size_t end = reference.size();
    while (begin < end && isRefusedByte(static_cast<unsigned char>(reference[begin])) && reference[begin] != 0x7F) ++begin;
    while (end > begin && isRefusedByte(static_cast<unsigned char>(reference[end - 1])) && reference[end - 1] != 0x7F) --end;
    std::string out;
    out.reserve(end - begin);
    for (char ch : reference.substr(begin, end - begin)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (isRefusedByte(c)) {
            appendEscape(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

struct QueryItemOrder {
    bool operator()(const QueryItem& a, const QueryItem& b) const {
        return std::tie(a.name, a.value) < std::tie(b.name, b.value);
    }
};

struct RawQueryItem {
    QueryItem decoded;
    std::string_view raw;
};

std::vector<RawQueryItem> splitQuery(std::string_view query) {
    std::vector<RawQueryItem> items;
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto amp = query.find('&', start);
        const std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!piece.empty()) {
            RawQueryItem item;
            item.raw = piece;
            const auto equals = piece.find('=');
            item.decoded.name = percentDecode(piece.substr(0, equals));
            if (equals != std::string_view::npos) item.decoded.value = percentDecode(piece.substr(equals + 1));
            items.push_back(std::move(item));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return items;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return isRefusedByte(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    Url url;
    std::string_view rest = text;
    const auto delimiter = rest.find_first_of(":/?#");
    if (delimiter != std::string_view::npos && rest[delimiter] == ':' && isValidScheme(rest.substr(0, delimiter))) {
        url.scheme = std::string(rest.substr(0, delimiter));
        rest.remove_prefix(delimiter + 1);
    }
    // Browsers and the HTTP library both find a host in "http:/host" and
    // "http:host" (each in its own way); only the form with "//" is taken.
    if (url.scheme && !rest.starts_with("//") && isHttpScheme(url.lowercasedScheme())) return std::nullopt;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto authorityEnd = rest.find_first_of("/?#");
        if (!parseAuthority(rest.substr(0, authorityEnd), url)) return std::nullopt;
        // HTTP forbids an empty host, and the HTTP library would take the
        // first path segment as one ("http:///x" fetches from "x").
        if (url.host->empty() && isHttpScheme(url.lowercasedScheme())) return std::nullopt;
        rest.remove_prefix(authorityEnd == std::string_view::npos ? rest.size() : authorityEnd);
    }
    const auto fragmentStart = rest.find('#');
    if (fragmentStart != std::string_view::npos) {
        url.fragment = escapeNonAscii(rest.substr(fragmentStart + 1));
        rest = rest.substr(0, fragmentStart);
    }
    const auto queryStart = rest.find('?');
    if (queryStart != std::string_view::npos) {
        url.query = escapeNonAscii(rest.substr(queryStart + 1));
        rest = rest.substr(0, queryStart);
    }
    url.path = escapeNonAscii(rest);
    return url;
}

std::string Url::displayString() const {
    if (!displayHost) return toString();
    Url shown = *this;
    shown.host = displayHost;
    shown.displayHost.reset();
    return shown.toString();
}

std::string Url::toString() const {
    std::string out;
    if (scheme) {
        out += *scheme;
        out += ':';
    }
    const bool authority = hasAuthority(*this);
    if (authority) {
        out += "//";
        if (user || password) {
            out += user.value_or("");
            if (password) {
                out += ':';
                out += *password;
            }
            out += '@';
        }
        out += host.value_or("");
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
        if (!path.empty() && path[0] != '/') out += '/';
    } else if (path.starts_with("//")) {
        // Without this the path's first segment would read back as a host.
        out += "/.";
    } else if (!scheme) {
        const auto firstSegmentEnd = path.find_first_of("/");
        const auto colon = path.find(':');
        if (colon != std::string::npos && colon < firstSegmentEnd && isValidScheme(std::string_view(path).substr(0, colon)))
            out += "./";  // else the segment would read back as a scheme
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string Url::lowercasedScheme() const { return scheme ? asciiLowercased(*scheme) : std::string(); }
std::string Url::lowercasedHost() const { return host ? asciiLowercased(*host) : std::string(); }

std::optional<int> Url::effectivePort() const {
    if (port) return port;
    const std::string s = lowercasedScheme();
    if (s == "http") return kHttpPort;
    if (s == "https") return kHttpsPort;
    return std::nullopt;
}

std::optional<std::string> Url::decodedUser() const {
    if (!user) return std::nullopt;
    return percentDecode(*user);
}

std::optional<std::string> Url::decodedPassword() const {
    if (!password) return std::nullopt;
    return percentDecode(*password);
}

std::string Url::decodedPath() const { return percentDecode(path); }

std::string Url::lastPathSegment() const {
    std::string_view p = path;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    const auto slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::vector<QueryItem> Url::queryItems() const {
    std::vector<QueryItem> items;
    if (!query) return items;
    for (auto& item : splitQuery(*query)) items.push_back(std::move(item.decoded));
    return items;
}

void Url::setQueryItems(const std::vector<QueryItem>& items) {
    if (items.empty()) {
        query.reset();
        return;
    }
    // An item that is already in the query keeps its escaping as written:
    // signed URLs depend on it, and a decoded item cannot tell "%2B" from
    // "+" or "%41" from "A".
    const std::string previous = query.value_or("");
    std::map<QueryItem, std::deque<std::string_view>, QueryItemOrder> existing;
    for (const auto& item : splitQuery(previous)) existing[item.decoded].push_back(item.raw);
    std::string out;
    for (const auto& item : items) {
        std::string piece;
        const auto found = existing.find(item);
        if (found != existing.end() && !found->second.empty()) {
            piece = found->second.front();
            found->second.pop_front();
        } else {
            piece = percentEncode(item.name, kQueryNameAllowed);
            if (item.value) {
                piece += '=';
                piece += percentEncode(*item.value, kQueryValueAllowed);
            }
        }
        // A nameless item without a value has no text of its own.
        if (piece.empty()) continue;
        if (!out.empty()) out += '&';
        out += piece;
    }
    if (out.empty()) {
        query.reset();
    } else {
        query = std::move(out);
    }
}

std::optional<Url> Url::resolve(std::string_view reference) const {
    if (!scheme) return std::nullopt;
    // "http:g" against an http base is a relative reference written the old
    // way (the lenient reading of the standard, and the browsers' one).
    if (isHttpScheme(lowercasedScheme()) && reference.size() > scheme->size() &&
        reference[scheme->size()] == ':' &&
        asciiLowercased(reference.substr(0, scheme->size())) == lowercasedScheme() &&
        !reference.substr(scheme->size() + 1).starts_with("//")) {
        reference.remove_prefix(scheme->size() + 1);
    }
    std::optional<Url> parsed = parse(reference);
    if (!parsed) parsed = parse(cleanedReference(reference));
    if (!parsed) return std::nullopt;
    const Url& r = *parsed;

    Url target;
    if (r.scheme) {
        target = r;
        target.path = removeDotSegments(r.path);
    } else {
        if (hasAuthority(r)) {
            target.user = r.user;
            target.password = r.password;
            target.host = r.host;
            target.displayHost = r.displayHost;
            target.port = r.port;
            target.path = removeDotSegments(r.path);
            target.query = r.query;
        } else {
            if (r.path.empty()) {
                target.path = path;
                target.query = r.query ? r.query : query;
            } else {
                target.path = removeDotSegments(r.path.starts_with('/') ? r.path : mergePaths(*this, r.path));
                target.query = r.query;
            }
            target.user = user;
            target.password = password;
            target.host = host;
            target.displayHost = displayHost;
            target.port = port;
        }
        target.scheme = scheme;
    }
    target.fragment = r.fragment;
    if (target.host && target.host->empty() && isHttpScheme(target.lowercasedScheme())) return std::nullopt;
    return target;
}

std::string percentEncode(std::string_view text, std::string_view alsoAllowed) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || (c != 0 && alsoAllowed.find(ch) != std::string_view::npos)) {
            out += ch;
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(static_cast<unsigned char>(text[i + 1]));
            const int low = hexValue(static_cast<unsigned char>(text[i + 2]));
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace tavro
