/*
 * Lists the formats of a master playlist and chooses one of them. The list is built variants first
 * and audio groups after, and ids that clash are renamed last; the segment planner depends on that
 * order to get from a format back to its variant. Choosing means filtering the list by the
 * selection's mode and ranking what passes. When the list holds no video, the best and height
 * modes fall back to its first entry, while the other modes throw if nothing fits.
 */
#include "core/hls/track_picker.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/hls/hls_text.h"
#include "core/model/engine_error.h"

namespace tavro::TrackPicker {
namespace {

namespace HeightLimits {
// Both ends are allowed, and the range applies to the height-limit mode alone.
constexpr std::int64_t minimum = 1;
constexpr std::int64_t maximum = 16384;
}  // namespace HeightLimits

[[noreturn]] void fail(std::string message) {
    throw EngineError::badManifest(std::move(message));
}

// The entries are views into the codecs string, which must outlive them. For example,
// "avc1.4d401f,, mp4a.40.2" gives two entries, the second without its leading blank.
std::vector<std::string_view> codecEntries(const std::optional<std::string>& codecs) {
    std::vector<std::string_view> entries;
    if (!codecs) return entries;
    std::string_view rest = *codecs;
    while (true) {
        const std::size_t comma = rest.find(',');
        // Without a comma the count is npos, and substr then takes all that is left.
        const std::string_view piece = rest.substr(0, comma);
        if (!piece.empty()) {
            // An entry of blanks alone is kept, as empty: only empty pieces
            // are dropped before trimming.
            entries.push_back(hlstext::trimSpacesAndTabs(piece));
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return entries;
}

// The entries form the outer loop, so their order in the playlist decides and the order of the
// prefixes does not: "hvc1,avc1" gives "hvc1". The result is a copy, free of the views' lifetime.
std::optional<std::string> firstWithPrefix(const std::vector<std::string_view>& entries,
                                           std::initializer_list<std::string_view> prefixes) {
    for (const std::string_view entry : entries) {
        for (const std::string_view prefix : prefixes) {
            if (hlstext::startsWith(entry, prefix)) return std::string(entry);
        }
    }
    return std::nullopt;
}

bool hasSeparateAudio(const HlsVariant& variant, const HlsMaster& master) {
    if (!variant.audioGroup) return false;
    for (const HlsRendition& r : master.renditions) {
        // The URI matters: a rendition without one is carried in the variant's own stream and is
        // not separate audio.
        if (r.type == HlsRendition::Kind::audio && r.groupId == *variant.audioGroup && r.uri) {
            return true;
        }
    }
    return false;
}

Format variantFormat(const HlsVariant& variant, const HlsMaster& master) {
    Format format;
    format.kind = MediaKind::hls;
    format.hasVideo = true;
    if (variant.resolution) {
        format.height = variant.resolution->height;
        format.width = variant.resolution->width;
    }
    format.bandwidth = variant.bandwidth;
    const auto entries = codecEntries(variant.codecs);
    format.videoCodec = firstWithPrefix(entries, {"avc", "hvc", "hev", "vp"});
    format.audioCodec = firstWithPrefix(entries, {"mp4a", "ac-", "ec-"});
    const bool separateAudio = hasSeparateAudio(variant, master);
    // Sound is assumed unless the variant points to separate audio and lists no audio codec of its
    // own. A variant with no codec list and no audio group therefore counts as having sound.
    format.hasAudio = format.audioCodec.has_value() || !separateAudio;
    // Typical ids are "video:2000000" without a resolution, "video:720+audio:aac" with separate
    // audio and "video:720" otherwise. Separate audio implies that the group name is present, so
    // reading it below is valid.
    if (!variant.resolution) {
        format.id = "video:" + std::to_string(variant.bandwidth);
    } else if (separateAudio) {
        format.id = "video:" + std::to_string(variant.resolution->height) + "+audio:" +
                    *variant.audioGroup;
    } else {
        format.id = "video:" + std::to_string(variant.resolution->height);
    }
    return format;
}

// Two variants of one height (or one bandwidth) would otherwise share an id
// and only the first could ever be chosen by id.
void makeIdsUnique(std::vector<Format>& formats) {
    // Starts with every original id, so that a newly made id cannot equal one further down the
    // list; the second set holds the ids already passed. Three formats "video:720" at 2000000
    // become "video:720", "video:720-2000000" and "video:720-2000000-2".
    std::set<std::string> taken;
    for (const Format& f : formats) taken.insert(f.id);
    std::set<std::string> claimed;
    for (Format& f : formats) {
        if (claimed.insert(f.id).second) continue;
        const std::string base = f.id + "-" + std::to_string(f.bandwidth.value_or(0));
        std::string candidate = base;
        for (int n = 2; taken.count(candidate) != 0; ++n) {
            candidate = base + "-" + std::to_string(n);
        }
        f.id = candidate;
        taken.insert(candidate);
        claimed.insert(candidate);
    }
}

// A missing height counts as 0 and so ranks below any positive one; bandwidth decides only between
// equal heights.
bool outranksVideo(const Format& a, const Format& b) {
    const std::int64_t ha = a.height.value_or(0);
    const std::int64_t hb = b.height.value_or(0);
    if (ha != hb) return ha > hb;
    return a.bandwidth.value_or(0) > b.bandwidth.value_or(0);
}

bool outranksAudio(const Format& a, const Format& b) {
    return a.bandwidth.value_or(0) > b.bandwidth.value_or(0);
}

// The earliest of the highest-ranked formats that pass `accept`, or null.
template <class Accept, class Outranks>
const Format* best(const std::vector<Format>& formats, Accept accept, Outranks outranks) {
    const Format* choice = nullptr;
    for (const Format& f : formats) {
        if (!accept(f)) continue;
        // The ranking must be strict, so that a tie keeps the earlier format. The pointer leads
        // into the caller's list.
        if (!choice || outranks(f, *choice)) choice = &f;
    }
    return choice;
}

bool isVideo(const Format& f) { return f.hasVideo; }

}  // namespace

std::vector<Format> formats(const HlsMaster& master) {
    std::vector<Format> result;
    for (const HlsVariant& variant : master.variants) result.push_back(variantFormat(variant, master));
    std::set<std::string> groups;
    for (const HlsRendition& r : master.renditions) {
        if (r.type != HlsRendition::Kind::audio || !r.uri) continue;
        // Only the first rendition with a URI in each group makes an entry, and the language comes
        // from that one.
        if (!groups.insert(r.groupId).second) continue;
        Format format;
        format.id = "audio:" + r.groupId;
        format.kind = MediaKind::hls;
        format.hasAudio = true;
        format.hasVideo = false;
        format.language = r.language;
        result.push_back(std::move(format));
    }
    makeIdsUnique(result);
    return result;
}

Format pick(const std::vector<Format>& formats, const Selection& selection) {
    if (formats.empty()) fail("no formats");
    const bool anyVideo = best(formats, isVideo, outranksVideo) != nullptr;
    switch (selection.mode) {
        case Selection::Mode::best: {
            const Format* choice = best(formats, isVideo, outranksVideo);
            return choice ? *choice : formats.front();
        }
        case Selection::Mode::height: {
            if (!selection.height) fail("height selection missing height");
            const std::int64_t limit = *selection.height;
            // A format with no reported height counts as 0 here, so it passes but ranks last: with
            // a limit of 720 and heights 1080, 720 and unknown, 720 is chosen.
            const Format* choice = best(
                formats, [&](const Format& f) { return f.hasVideo && f.height.value_or(0) <= limit; },
                outranksVideo);
            if (choice) return *choice;
            // Video that is all too tall is an error, but a list without any video still gives its
            // first entry.
            if (anyVideo) fail("no video format at or below requested height");
            return formats.front();
        }
        case Selection::Mode::heightLimit: {
            // A format id next to a height limit is refused, so the two ways of choosing cannot be
            // combined.
            if (!selection.height || *selection.height < HeightLimits::minimum ||
                *selection.height > HeightLimits::maximum || selection.formatId) {
                fail("invalid explicit height limit");
            }
            const std::int64_t limit = *selection.height;
            const Format* choice = best(
                formats,
                [&](const Format& f) {
                    // Unlike the height mode, this one needs a reported height, because an unknown
                    // one cannot be shown to respect the limit.
                    return f.hasVideo && f.height && *f.height >= 1 && *f.height <= limit;
                },
                outranksVideo);
            if (!choice) fail("no video format with a reported height at or below requested limit");
            return *choice;
        }
        case Selection::Mode::format: {
            if (selection.formatId) {
                for (const Format& f : formats) {
                    if (f.id == *selection.formatId) return f;
                }
            }
            fail("unknown format " + selection.formatId.value_or(""));
        }
        case Selection::Mode::audioOnly: {
            // Formats with sound alone come first. Those built from audio groups have no bandwidth
            // and tie at 0, so the first group wins; only without any such format is the
            // highest-bandwidth one with both sound and video taken.
            const Format* choice = best(
                formats, [](const Format& f) { return f.hasAudio && !f.hasVideo; }, outranksAudio);
            if (!choice) choice = best(formats, [](const Format& f) { return f.hasAudio; }, outranksAudio);
            if (!choice) fail("no audio format");
            return *choice;
        }
    }
    // Every case above returns or throws, so this is reached only by a mode value outside the
    // enumeration.
    fail("no formats");
}

}  // namespace tavro::TrackPicker
