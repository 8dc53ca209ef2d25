/*
 * Guesses from a link's text alone what kind of media it leads to. kind() strips the host's common
 * prefix, looks for a known watch page and otherwise goes by the path's extension. retryKind()
 * builds on it for a repeated job: it tries the source link, then the page link, and treats a
 * guess of `file` as no answer.
 */
#include "core/model/job_kind_guess.h"

#include <algorithm>
#include <vector>

#include "core/util/regex.h"

namespace tavro::JobKindGuess {
namespace {

// Changes only A to Z, whatever the locale, so the bytes of non-ASCII UTF-8 characters pass
// through intact.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// The comparison is exact, so callers lower-case the value first.
template <std::size_t N>
bool isMember(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

// The pattern is compiled on first use and then shared. The closing slash is required: "/p/abc"
// matches, "/p" does not.
const Regex& instagramWatch() {
    static const Regex pattern("^/(p|reel|reels|tv|stories)/", Regex::CaseInsensitive);
    return pattern;
}

bool isShortVideoWatch(std::string_view path) {
    static const Regex video("^/@[^/]+/video/", Regex::CaseInsensitive);
    static const Regex shortLink("^/t/", Regex::CaseInsensitive);
    // Accepts "/embed/" and "/embed/v2/", each with its closing slash.
    static const Regex embed("^/embed(/v2)?/", Regex::CaseInsensitive);
    return video.contains(path) || shortLink.contains(path) || embed.contains(path);
}

const Regex& numericVideoPath() {
    // Only the start is anchored, so "/123/abc" matches as well as "/123".
    static const Regex pattern("^/\\d+");
    return pattern;
}

}  // namespace

std::string stripHostPrefix(std::string_view host) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (start <= host.size()) {
        // A missing dot is clamped to the length, so the last label is still taken, and `start`
        // then passes the end and stops the loop.
        const std::size_t dot = std::min(host.find('.', start), host.size());
        if (dot > start) labels.push_back(host.substr(start, dot - start));
        start = dot + 1;
    }
    if (!labels.empty() && (labels.front() == "www" || labels.front() == "m" || labels.front() == "mobile")) {
        std::string rest;
        for (std::size_t i = 1; i < labels.size(); ++i) {
            if (i > 1) rest += '.';
            rest += labels[i];
        }
        // A host that is just "www" has nothing left after stripping and is returned whole.
        if (!rest.empty()) return rest;
    }
    return std::string(host);
}

// Takes the extension from the last non-empty segment: "/a/b.MP4/" gives "mp4", while "/a.b/c"
// gives "" because the dot lies in an earlier segment.
std::string pathExtension(std::string_view path) {
    std::string_view last = path;
    std::size_t start = 0;
    bool found = false;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) {
            last = path.substr(start, slash - start);
            found = true;
        }
        start = slash + 1;
    }
    if (!found) last = path;
    const auto dot = last.rfind('.');
    if (dot == std::string_view::npos) return {};
    return asciiLowercased(last.substr(dot + 1));
}

// Expects a lower-case host already passed through stripHostPrefix(). Paths on the YouTube and X
// hosts are matched case-sensitively; the other path tests ignore case.
bool isWatchPath(std::string_view host, std::string_view path) {
    if (host == "youtu.be" || host == "vm.tiktok.com") return true;
    if (host == "youtube.com" || host == "youtube-nocookie.com" || host == "music.youtube.com") {
        return startsWithAny(path, {"/watch", "/shorts/", "/live/", "/embed/"});
    }
    if (host == "x.com" || host == "twitter.com") return path.find("/status/") != std::string_view::npos;
    if (host == "instagram.com") return instagramWatch().contains(path);
    if (host == "tiktok.com") return isShortVideoWatch(path);
    const std::string lower = asciiLowercased(path);
    if (host == "player.vimeo.com") return lower.starts_with("/video/");
    if (host == "vimeo.com") return numericVideoPath().contains(path) || lower.starts_with("/video/");
    if (host == "facebook.com" || host == "fb.com" || host == "fb.watch") {
        return startsWithAny(lower, {"/plugins/video.php", "/watch", "/reel"}) ||
               lower.find("/videos/") != std::string::npos;
    }
    return false;
}

MediaKind kind(const Url& url) {
    const std::string host = stripHostPrefix(url.lowercasedHost());
    std::string path = url.decodedPath();
    if (path.empty()) path.push_back('/');
    // Both tests must hold, so a path on a listed host that is not a watch path is still judged by
    // its extension.
    if (isMember(pageFirstHosts, host) && isWatchPath(host, path)) return MediaKind::page;
    const std::string extension = pathExtension(path);
    if (extension == "m3u8") return MediaKind::hls;
    if (extension == "mpd") return MediaKind::dash;
    if (isMember(fileExtensions, extension)) return MediaKind::file;
    if (isMember(videoExtensions, extension)) return MediaKind::progressive;
    // Also the answer for a missing or unknown extension, which is why retryKind() does not take
    // `file` as a firm result.
    return MediaKind::file;
}

namespace {

std::optional<Url> parsedLink(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return Url::parse(*text);
}

// The lower-cased text after the final dot of the last path component,
// trailing slashes ignored; "" without a dot.
std::string lastComponentExtension(const Url& url) {
    // Decoding precedes the search for the dot, so the segment "a%2Em3u8" yields "m3u8".
    const std::string component = percentDecode(url.lastPathSegment());
    const auto dot = component.rfind('.');
    if (dot == std::string::npos) return {};
    return asciiLowercased(std::string_view(component).substr(dot + 1));
}

}  // namespace

bool looksLikePlaylist(const Url& url) {
    return isMember(playlistExtensions, lastComponentExtension(url));
}

// The `file` category settles the matter before either link is read. Otherwise `file` is never
// returned: with no better guess the result is `page`.
MediaKind retryKind(JobCategory category, const std::optional<std::string>& pageURL,
                    const std::optional<std::string>& sourceURL) {
    if (category == JobCategory::file) return MediaKind::file;
    if (const auto source = parsedLink(sourceURL)) {
        if (looksLikePlaylist(*source)) {
            // Every playlist extension other than "mpd" counts as HLS, including one that kind()
            // does not recognise.
            return lastComponentExtension(*source) == "mpd" ? MediaKind::dash : MediaKind::hls;
        }
        const MediaKind guessed = kind(*source);
        if (guessed != MediaKind::file) return guessed;
    }
    const auto page = parsedLink(pageURL);
    if (!page) return MediaKind::page;
    const MediaKind guessed = kind(*page);
    // A page link ending in ".m3u8" still gives HLS; one without a telling extension gives `page`.
    return guessed == MediaKind::file ? MediaKind::page : guessed;
}

}  // namespace tavro::JobKindGuess
