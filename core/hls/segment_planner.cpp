/*
 * Turns parsed playlists into lists of files to download. A selection is first settled to one
 * offered format and, for a variant format, the variant behind it. That choice yields the playlist
 * URLs to fetch, and the planning call makes the same choice again to find the fetched playlists
 * by URL text, so both calls need the same master and selection. planMedia then converts one
 * playlist into the pieces of one track, and planChosen joins the audio pieces to the video plan
 * and adds subtitles. No state is kept between calls.
 */
#include "core/hls/segment_planner.h"

#include <cstdio>
#include <limits>
#include <utility>

#include "core/hls/hls_text.h"
#include "core/model/engine_error.h"
#include "core/util/large_pages.h"
#include "core/hls/track_picker.h"

namespace tavro::SegmentPlanner {
namespace {

namespace OutputNames {
// Longest extension copied from a URL into a file name; one of nine characters gives the fallback.
constexpr std::size_t maxExtensionLength = 8;
constexpr const char* fallbackExtension = "bin";
constexpr const char* subtitles = "subs.vtt";
}  // namespace OutputNames

enum class Role { video, audio };

char trackLetter(Role role) { return role == Role::video ? 'v' : 'a'; }

[[noreturn]] void fail(std::string message) {
    throw EngineError::badManifest(std::move(message));
}

EngineError drmError(const HlsKey::Drm& drm) {
    return EngineError::drm(drm.method + " " + drm.keyFormat);
}

// The raw extension of the last path segment of an absolute URL's text
// (empty when there is none); callers apply the file-name rule. The segment
// is Url::lastPathSegment's: the path runs from the end of the authority to
// "?" or "#", and trailing slashes are ignored. Read backwards from the end of
// the path, since a plan asks this of every piece.
std::string_view rawExtension(std::string_view url) {
    std::size_t from = 0;
    const std::size_t authority = url.find("//");
    if (authority != std::string_view::npos) from = authority + 2;
    // A find that fails returns npos, the largest value, so a missing "?" or "#" drops out of the
    // minimum.
    const std::size_t end = std::min({url.find('?', from), url.find('#', from), url.size()});
    std::size_t pathStart = 0;
    if (authority != std::string_view::npos) {
        pathStart = url.find('/', from);
        if (pathStart >= end) return {};
    }
    std::size_t segmentEnd = end;
    while (segmentEnd > pathStart && url[segmentEnd - 1] == '/') --segmentEnd;
    std::size_t dot = std::string_view::npos;
    std::size_t at = segmentEnd;
    while (at > pathStart && url[at - 1] != '/') {
        --at;
        // Only the first dot met from the right is kept, so "a.tar.gz" gives "gz". The walk still
        // goes on to the start of the segment, which the next check needs.
        if (dot == std::string_view::npos && url[at] == '.') dot = at;
    }
    // A segment whose last dot is also its first character, such as ".ts", counts as a bare name
    // without an extension.
    if (dot == std::string_view::npos || dot == at) return {};
    return url.substr(dot + 1, segmentEnd - dot - 1);
}

bool isM4s(std::string_view extension) {
    return extension.size() == 3 && hlstext::asciiLowercased(extension) == "m4s";
}

// The file-name rule for a raw extension: 1 to 8 ASCII letters or digits,
// otherwise "bin".
std::string_view fileExtension(std::string_view extension) {
    // The result is a view of the argument or of a constant, so it must not be used after the URL
    // text is gone. Letter case is kept as it came.
    if (extension.empty() || extension.size() > OutputNames::maxExtensionLength) return OutputNames::fallbackExtension;
    for (const char c : extension) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return OutputNames::fallbackExtension;
    }
    return extension;
}

// "<letter>_<index, at least six digits>.<extension>", written by hand: a
// plan names up to 100,000 pieces.
std::string segmentName(Role role, std::size_t index, std::string_view extension) {
    // Digits are stored lowest first and read back in reverse: index 42 is stored as "240000" and
    // comes out as "000042". The largest 64-bit index has 20 digits, so 24 places are enough.
    char digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + index % 10);
        index /= 10;
    } while (index != 0);
    while (count < 6) digits[count++] = '0';
    std::string result;
    result.reserve(2 + count + 1 + extension.size());
    result += trackLetter(role);
    result += '_';
    while (count > 0) result += digits[--count];
    result += '.';
    result += extension;
    return result;
}

// Fills only the list of the given role, plus at most one init segment. The pieces keep playlist
// order, and their names count from zero whatever the media sequence number is.
SegmentPlan planMedia(const HlsMedia& media, Role role, const Format& format) {
    if (!media.isVOD()) throw EngineError::live("playlist is live");
    SegmentPlan plan;
    plan.format = format;
    // One pass over the segments names the pieces and notes what the checks
    // need; the checks then decide in their own order, and a failure returns
    // no plan.
    bool fragmented = media.map.has_value();
    // Remembered rather than thrown at once, so that a missing map is reported ahead of a DRM key.
    const HlsKey::Drm* firstDrm = nullptr;
    std::vector<PlannedSegment>& pieces = role == Role::video ? plan.video : plan.audio;
    // With the full size reserved, the loop never moves the pieces to a new buffer.
    pieces.reserve(media.segments.size());
    adviseLargePages(pieces);
    for (std::size_t i = 0; i < media.segments.size(); ++i) {
        const HlsSegment& s = media.segments[i];
        const std::string_view extension = rawExtension(s.uri.view());
        // Either a map or a single ".m4s" piece marks the whole playlist as fragmented MP4.
        fragmented = fragmented || isM4s(extension);
        if (!firstDrm) firstDrm = s.key.asDrm();
        // The sum is unsigned because signed overflow would be undefined behaviour, and the range
        // check comes only after the loop.
        pieces.emplace_back(s.uri, s.byteRange, s.key, segmentName(role, i, fileExtension(extension)),
                            static_cast<std::int64_t>(static_cast<std::uint64_t>(media.mediaSequence) + i),
                            std::nullopt);
    }
    if (fragmented && !media.map) fail("fMP4 playlist missing EXT-X-MAP");
    if (firstDrm) throw drmError(*firstDrm);
    if (media.map) {
        // A segment without an IV can use its media sequence number under the HLS rules, but a map
        // has no such number, so its IV must be written out.
        if (const HlsKey::Aes128* aes = media.map->key.asAes128(); aes && !aes->iv) {
            fail("AES-128 EXT-X-MAP requires an explicit IV");
        }
        // The loop looked at segment keys only; the map carries its own key and needs its own
        // check.
        if (const HlsKey::Drm* drm = media.map->key.asDrm()) throw drmError(*drm);
        plan.initSegments.emplace_back(media.map->uri, media.map->byteRange, media.map->key,
                                       std::string(1, trackLetter(role)) + "_init.mp4", 0,
                                       std::nullopt);
    }
    // The reader refuses numbering that overflows; records built otherwise
    // must not wrap either (the sums above, taken modulo 2^64, are then
    // discarded).
    const auto count = static_cast<std::int64_t>(media.segments.size());
    // Written as a subtraction so that the check itself cannot overflow. With three segments the
    // highest start allowed is the maximum minus 2, which gives the last piece the maximum. An
    // empty playlist is let through.
    if (count > 0 && media.mediaSequence > std::numeric_limits<std::int64_t>::max() - (count - 1)) {
        fail("EXT-X-MEDIA-SEQUENCE overflows segment numbering");
    }
    return plan;
}

const HlsRendition* firstRendition(const HlsMaster& master, HlsRendition::Kind kind,
                                   const std::string& groupId) {
    for (const HlsRendition& r : master.renditions) {
        if (r.type == kind && r.groupId == groupId) return &r;
    }
    return nullptr;
}

const HlsRendition* audioRendition(const HlsMaster& master, const HlsVariant& variant) {
    if (!variant.audioGroup) return nullptr;
    return firstRendition(master, HlsRendition::Kind::audio, *variant.audioGroup);
}

// Rebuilds the id that TrackPicker::formats gives an audio group, since a format carries no other
// link to its group. The "audio:" prefix must stay the same in both places.
const HlsRendition* groupRendition(const HlsMaster& master, const Format& format) {
    for (const HlsRendition& r : master.renditions) {
        if (r.type == HlsRendition::Kind::audio && "audio:" + r.groupId == format.id) return &r;
    }
    return nullptr;
}

// TrackPicker marks every variant as having video, and every audio group as having audio but no
// video, so this test separates the two kinds.
bool isVariantFormat(const Format& format) { return format.hasVideo || !format.hasAudio; }

// The variant pointer leads into the master, which must outlive the choice.
struct Choice {
    Format format;
    const HlsVariant* variant = nullptr;  // for a variant format that has one
};

Choice choose(const HlsMaster& master, const Selection& selection) {
    const std::vector<Format> offered = TrackPicker::formats(master);
    Choice choice{TrackPicker::pick(offered, selection)};
    // pick returns a copy, so its position is found by comparison. Variants fill the front of the
    // list in playlist order, so an index below the variant count is also the variant's index; a
    // later one is an audio group and leaves the pointer null.
    for (std::size_t i = 0; i < offered.size(); ++i) {
        if (offered[i] == choice.format) {
            if (i < master.variants.size()) choice.variant = &master.variants[i];
            break;
        }
    }
    return choice;
}

// Returns null when the playlist was not supplied. The pointer leads into the caller's map, which
// must stay unchanged while it is used.
const HlsMedia* lookup(const MediaByUrl& mediaByUrl, const Url& url) {
    const auto it = mediaByUrl.find(url.toString());
    return it == mediaByUrl.end() ? nullptr : &it->second;
}

SegmentPlan planChosen(const Format& format, const HlsMaster& master, const HlsMedia& videoMedia,
                       const HlsMedia* audioMedia) {
    SegmentPlan plan = planMedia(videoMedia, Role::video, format);
    if (audioMedia) {
        SegmentPlan audioPlan = planMedia(*audioMedia, Role::audio, format);
        // A plan made for the audio role has nothing in its video list, so moving its pieces and
        // init segments carries over all of its files. The audio init segment lands after the
        // video one.
        plan.audio = std::move(audioPlan.audio);
        for (PlannedSegment& init : audioPlan.initSegments) plan.initSegments.push_back(std::move(init));
    }
    // The format's variant names the subtitle group; a format without a
    // variant has no subtitles.
    const std::vector<Format> offered = TrackPicker::formats(master);
    for (std::size_t i = 0; i < offered.size() && i < master.variants.size(); ++i) {
        if (!(offered[i] == format)) continue;
        const HlsVariant& variant = master.variants[i];
        if (variant.subtitlesGroup) {
            const HlsRendition* subs =
                firstRendition(master, HlsRendition::Kind::subtitles, *variant.subtitlesGroup);
            if (subs && subs->uri) {
                plan.subtitles.emplace_back(subs->uri->toString(), std::nullopt, HlsKey::none(),
                                            OutputNames::subtitles, 0, std::nullopt);
            }
        }
        break;
    }
    plan.format = format;
    return plan;
}

}  // namespace

// A bare playlist does not list its tracks, so both are assumed present, and height and bandwidth
// are not filled in.
Format mediaFormat() {
    Format format;
    format.id = "media";
    format.kind = MediaKind::hls;
    format.hasAudio = true;
    format.hasVideo = true;
    return format;
}

std::string outputExtension(std::string_view url) { return std::string(fileExtension(rawExtension(url))); }

std::vector<Url> requiredPlaylists(const HlsMaster& master, const Selection& selection) {
    const Choice choice = choose(master, selection);
    std::vector<Url> urls;
    if (isVariantFormat(choice.format)) {
        if (!choice.variant) return urls;
        urls.push_back(choice.variant->uri);
        // An audio rendition without a URI has its sound inside the variant's own playlist, so
        // there is nothing more to fetch.
        if (const HlsRendition* audio = audioRendition(master, *choice.variant); audio && audio->uri) {
            urls.push_back(*audio->uri);
        }
        return urls;
    }
    if (const HlsRendition* r = groupRendition(master, choice.format); r && r->uri) {
        urls.push_back(*r->uri);
    }
    return urls;
}

SegmentPlan planHLS(const HlsMaster& master, const MediaByUrl& mediaByUrl,
                    const Selection& selection) {
    const Choice choice = choose(master, selection);
    if (isVariantFormat(choice.format)) {
        if (!choice.variant) fail("variant missing for " + choice.format.id);
        const HlsMedia* video = lookup(mediaByUrl, choice.variant->uri);
        if (!video) fail("video playlist missing");
        const HlsMedia* audio = nullptr;
        if (const HlsRendition* r = audioRendition(master, *choice.variant); r && r->uri) {
            audio = lookup(mediaByUrl, *r->uri);
        }
        return planChosen(choice.format, master, *video, audio);
    }
    const HlsRendition* r = groupRendition(master, choice.format);
    const HlsMedia* audio = r && r->uri ? lookup(mediaByUrl, *r->uri) : nullptr;
    if (!audio) fail("audio playlist missing");
    return planMedia(*audio, Role::audio, choice.format);
}

SegmentPlan planHLS(const std::optional<HlsMaster>& master, const HlsMedia& media,
                    const std::optional<HlsMedia>& audioMedia, const Selection& selection,
                    const Url& /*mediaURL*/) {
    if (master) {
        const Choice choice = choose(*master, selection);
        return planChosen(choice.format, *master, media, audioMedia ? &*audioMedia : nullptr);
    }
    if (selection.mode == Selection::Mode::heightLimit) {
        fail("media playlist has no reported video height");
    }
    // Every mode but audio-only puts the pieces in the video track, even if they carry sound as
    // well.
    const Role role = selection.mode == Selection::Mode::audioOnly ? Role::audio : Role::video;
    return planMedia(media, role, mediaFormat());
}

}  // namespace tavro::SegmentPlanner
