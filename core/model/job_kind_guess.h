#pragma once
// What a bare link is, guessed from its host, path and extension alone,
// without any network access: a watch page of a known video service, an HLS
// or DASH manifest, a media file, or a plain file.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/media_kind.h"
#include "core/util/url.h"

namespace tavro::JobKindGuess {

inline constexpr std::array<std::string_view, 14> fileExtensions{
    "zip", "dmg", "pkg", "pdf", "exe", "msi", "iso", "gz", "7z", "rar", "epub", "apk", "deb", "rpm",
};
// Audio formats included.
inline constexpr std::array<std::string_view, 18> videoExtensions{
    "mp4", "webm", "mov", "m4v", "mkv", "avi", "ogv", "ogg", "3gp",
    "flv", "wmv", "mpg", "mpeg", "m4a", "mp3", "aac", "wav", "opus",
};
// Video, audio, live-streaming, forum and social services whose links are
// pages for the extractor when their path is a watch page. Membership is
// exact: a subdomain counts only when it is listed itself.
inline constexpr std::array<std::string_view, 36> pageFirstHosts{
    "youtu.be", "youtube.com", "youtube-nocookie.com", "music.youtube.com", "x.com", "twitter.com",
    "instagram.com", "tiktok.com", "vm.tiktok.com", "player.vimeo.com", "vimeo.com", "facebook.com",
    "fb.com", "fb.watch",
    // Listed, but no path on them is a watch page: their links are guessed
    // by extension like any other.
    "dailymotion.com", "dai.ly", "twitch.tv", "clips.twitch.tv", "soundcloud.com", "bandcamp.com",
    "mixcloud.com", "reddit.com", "old.reddit.com", "v.redd.it", "bilibili.com", "b23.tv", "nicovideo.jp",
    "rumble.com", "odysee.com", "bitchute.com", "streamable.com", "kick.com", "threads.net", "tumblr.com",
    "vk.com", "vimeopro.com",
};

// Extensions of playlists that only a library row's source link is read as.
inline constexpr std::array<std::string_view, 3> playlistExtensions{"m3u8", "m3u", "mpd"};

// Only `progressive`, `hls`, `dash`, `page` and `file`; anything without a
// known extension is a `file`, whatever its scheme.
MediaKind kind(const Url& url);

// The kind under which a finished or failed library row is downloaded
// again, from what the row kept: a file row stays a file; a source link to
// a playlist or manifest is a stream; a source link guessed as anything but
// a file keeps that kind; otherwise the page link's kind, where a plain
// file becomes a page for the extractor (and no usable page link at all
// gives a page too). Absent and empty links count as links that do not
// parse.
MediaKind retryKind(JobCategory category, const std::optional<std::string>& pageURL,
                    const std::optional<std::string>& sourceURL);

// Whether the link's last path component ends in a playlist extension
// ("m3u8", "m3u" or "mpd", any letter case).
bool looksLikePlaylist(const Url& url);

// The lower-cased host without one leading "www", "m" or "mobile" label.
std::string stripHostPrefix(std::string_view host);
// The lower-cased extension of the path's last non-empty piece; "" without
// a dot (".mp4" alone has the extension "mp4").
std::string pathExtension(std::string_view path);
// Whether a path on a normalised page-first host is a watch page.
bool isWatchPath(std::string_view host, std::string_view path);

}  // namespace tavro::JobKindGuess
