/*
 * Reduces a link to a canonical key and decides from such keys whether a stored row and a new
 * request mean the same download. A link is parsed, its host lower-cased and offered to the
 * per-service rules; when none applies, a generic key is built from scheme, host, path and the
 * query items that are not tracking. The text form of a key ties the two halves together: the
 * check for a unique video reads back the prefixes and colon-separated fields that the service
 * rules write, so both must change together. Nothing here keeps state between calls.
 */
#include "core/model/library_key.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

#include "core/util/text.h"
#include "core/util/url.h"

namespace tavro::Completeness {

namespace {

// The services' hosts, compared after lower-casing and dropping one leading
// "www.", "mobile." or "m.".
constexpr std::string_view videoShortHost = "youtu.be";
constexpr std::array<std::string_view, 3> videoHosts{"youtube.com", "youtube-nocookie.com", "music.youtube.com"};
constexpr std::array<std::string_view, 2> socialHosts{"x.com", "twitter.com"};
constexpr std::string_view photoHost = "instagram.com";
// A link on these hosts still needs "/video/" in its path to get a service key; without it the
// generic key is used.
constexpr std::array<std::string_view, 2> shortVideoHosts{"tiktok.com", "vm.tiktok.com"};
// Read both when a key is built and when it is recognised, so a kind added here takes effect on
// both sides.
constexpr std::array<std::string_view, 4> photoKinds{"p", "reel", "reels", "tv"};

template <std::size_t N>
bool isOneOf(std::string_view value, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and "/" gives an empty list that
// callers must check before taking the first part.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Looks at the first occurrence of the marker only: "/shorts/abc/x" with "/shorts/" gives "abc".
// Nothing is returned when the marker is absent or no component follows it.
std::optional<std::string> firstComponentAfter(std::string_view path, std::string_view marker) {
    auto at = path.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    auto parts = components(path.substr(at + marker.size()));
    if (parts.empty()) return std::nullopt;
    return parts.front();
}

// Changes only A to Z, whatever the locale; the bytes of non-ASCII characters pass through
// untouched.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string withoutServicePrefix(std::string host) {
    for (std::string_view prefix : {"www.", "mobile.", "m."}) {
        if (host.starts_with(prefix)) return host.substr(prefix.size());
    }
    return host;
}

// The path as a file-system-like path: decoded, without a trailing slash
// (the root stays "/").
std::string keyPath(const Url& url) {
    std::string path = url.decodedPath();
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Item names are matched without regard to ASCII case, so "UTM_Source" counts as tracking too; the
// value plays no part.
bool isTrackingItem(const QueryItem& item) {
    return std::find(trackingQueryItems.begin(), trackingQueryItems.end(), asciiLowercased(item.name)) !=
           trackingQueryItems.end();
}

// Expects a host already lower-cased and stripped of its prefix, and a decoded path. An empty
// result sends libraryKey on to the generic key.
std::optional<std::string> serviceKey(const std::string& host, const std::string& path, const Url& url) {
    if (host == videoShortHost) {
        auto parts = components(path);
        return "youtube:" + (parts.empty() ? path : parts.front());
    }
    if (isOneOf(host, videoHosts)) {
        // The first "v" item decides: when it has no value, later ones are not looked at and the
        // path markers get their turn. "/watch?v=abc&list=z" gives "youtube:abc".
        for (const auto& item : url.queryItems()) {
            if (item.name != "v") continue;
            if (item.value && !item.value->empty()) return "youtube:" + *item.value;
            break;
        }
        for (std::string_view marker : {"/shorts/", "/embed/", "/live/"})
            if (auto id = firstComponentAfter(path, marker)) return "youtube:" + *id;
        return std::nullopt;
    }
    if (isOneOf(host, socialHosts)) {
        auto at = path.find("/status/");
        if (at == std::string::npos) return std::nullopt;
        // 8 is the length of "/status/". What stands before it is dropped, so
        // "/ann/status/12/photo/1" gives "x:12", while "/ann/status/12/video/2" gives
        // "x:12:video:2" and keeps the videos of one post apart.
        auto parts = components(std::string_view(path).substr(at + 8));
        if (parts.empty()) return std::nullopt;
        if (parts.size() >= 3 && parts[1] == "video" && !parts[2].empty())
            return "x:" + parts[0] + ":video:" + parts[2];
        return "x:" + parts[0];
    }
    if (host == photoHost) {
        // The kind must be the first component: "/P/aBc/" gives "instagram:p:aBc", with the kind
        // lower-cased and the id left as it is, because ids differ by case.
        auto parts = components(path);
        if (parts.size() >= 2) {
            auto kind = asciiLowercased(parts[0]);
            if (isOneOf(kind, photoKinds)) return "instagram:" + kind + ":" + parts[1];
        }
        return std::nullopt;
    }
    if (isOneOf(host, shortVideoHosts)) {
        if (auto id = firstComponentAfter(path, "/video/")) return "tiktok:" + *id;
    }
    return std::nullopt;
}

// Accepts characters of the three Unicode number categories, not just 0 to 9; an empty piece is no
// number.
bool isAllNumbers(std::string_view piece) {
    if (piece.empty()) return false;
    for (char32_t c : text::scalars(piece)) {
        const auto type = u_charType(static_cast<UChar32>(c));
        if (type != U_DECIMAL_DIGIT_NUMBER && type != U_LETTER_NUMBER && type != U_OTHER_NUMBER) return false;
    }
    return true;
}

// Once maxPieces - 1 pieces are cut, the rest stays whole in the last one: "instagram:p:a:b" with
// a limit of 3 gives "instagram", "p" and "a:b". The pieces are views into the text and must not
// outlive it.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator, std::size_t maxPieces) {
    std::vector<std::string_view> pieces;
    while (pieces.size() + 1 < maxPieces) {
        auto at = text.find(separator);
        if (at == std::string_view::npos) break;
        pieces.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    pieces.push_back(text);
    return pieces;
}

}  // namespace

std::string libraryKey(std::string_view link) {
    auto url = Url::parse(link);
    if (!url || !url->host || url->host->empty()) return std::string(link);
    const std::string host = text::lowercased(*url->host);
    const std::string path = keyPath(*url);
    if (auto key = serviceKey(withoutServicePrefix(host), path, *url)) return *key;

    std::string key = (url->scheme ? *url->scheme : std::string("https")) + "://" + host + path;
    // The items keep their order, so "?a=1&b=2" and "?b=2&a=1" give different keys.
    std::vector<QueryItem> identifying;
    for (auto& item : url->queryItems())
        if (!isTrackingItem(item)) identifying.push_back(std::move(item));
    // Without this check a link whose items are all tracking would get a bare "?" and no longer
    // equal the same link without a query.
    if (!identifying.empty()) {
        Url query;
        query.setQueryItems(identifying);
        key += "?" + *query.query;
    }
    return key;
}

bool isUniqueVideoKey(std::string_view key) {
    // 8 is the length of "youtube:", so the prefix alone does not count; the 7 for "tiktok:" below
    // works the same way.
    if (key.starts_with("youtube:")) return key.size() > 8;
    if (key.starts_with("x:")) {
        auto pieces = splitKeepingEmpty(key, ':', SIZE_MAX);
        if (pieces.size() == 2) return isAllNumbers(pieces[1]);
        if (pieces.size() == 4) return isAllNumbers(pieces[1]) && pieces[2] == "video" && isAllNumbers(pieces[3]);
        return false;
    }
    if (key.starts_with("instagram:")) {
        auto pieces = splitKeepingEmpty(key, ':', 3);
        return pieces.size() == 3 && isOneOf(pieces[1], photoKinds) && !pieces[2].empty();
    }
    if (key.starts_with("tiktok:")) return key.size() > 7;
    return false;
}

std::vector<std::string> keys(const JobSummary& summary) {
    std::vector<std::string> found;
    for (const auto* link : {&summary.sourceURL, &summary.pageURL})
        if (*link && !(*link)->empty()) found.push_back(libraryKey(**link));
    return found;
}

bool matchesActiveDownload(const JobSummary& existing, std::string_view sourceURL, std::string_view pageURL) {
    // A plain file is compared by its exact source link, not by key. A row that is waiting for
    // fresh credentials matches only while it still holds transfer credentials.
    if (existing.capture && existing.capture->kind == MediaKind::file) {
        const Source& source = existing.capture->source;
        if (source.url != sourceURL) return false;
        return !source.credentialRefreshRequired.value_or(false) || source.hasTransferCredentials();
    }
    const auto existingKeys = keys(existing);
    auto has = [&](const std::string& key) {
        return std::find(existingKeys.begin(), existingKeys.end(), key) != existingKeys.end();
    };
    const std::string sourceKey = libraryKey(sourceURL);
    if (has(sourceKey)) return true;
    // The page link is asked only when the source key names no single video, and counts only when
    // the page key does. Two different files found on one ordinary page therefore stay two
    // downloads.
    if (!isUniqueVideoKey(sourceKey)) {
        const std::string pageKey = libraryKey(pageURL);
        if (isUniqueVideoKey(pageKey)) return has(pageKey);
    }
    return false;
}

}  // namespace tavro::Completeness
