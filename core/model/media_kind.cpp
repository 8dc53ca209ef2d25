/*
 * Maps media kinds and job categories to their lower-case words and back, and sorts the kinds by
 * who fetches them and by category. The functions keep no state, and reading a word is the exact
 * reverse of writing one.
 */
#include "core/model/media_kind.h"

namespace tavro {

bool usesPageExtractor(MediaKind kind) {
    switch (kind) {
        case MediaKind::smooth:
        case MediaKind::hds:
        case MediaKind::page:
            return true;
        case MediaKind::progressive:
        case MediaKind::hls:
        case MediaKind::dash:
        case MediaKind::file:
            return false;
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return false;
}

JobCategory category(MediaKind kind) {
    return kind == MediaKind::file ? JobCategory::file : JobCategory::video;
}

std::string_view rawValue(MediaKind kind) {
    switch (kind) {
        case MediaKind::progressive: return "progressive";
        case MediaKind::hls: return "hls";
        case MediaKind::dash: return "dash";
        case MediaKind::smooth: return "smooth";
        case MediaKind::hds: return "hds";
        case MediaKind::page: return "page";
        case MediaKind::file: return "file";
    }
    return "";
}

template <>
std::optional<MediaKind> fromRawValue<MediaKind>(std::string_view raw) {
    // Listed by hand: a kind added to the enum but not here would still be written as a word, yet
    // never read back. The match is exact, so "HLS" gives nothing.
    for (MediaKind kind : {MediaKind::progressive, MediaKind::hls, MediaKind::dash,
                           MediaKind::smooth, MediaKind::hds, MediaKind::page, MediaKind::file}) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

std::string_view rawValue(JobCategory category) {
    switch (category) {
        case JobCategory::video: return "video";
        case JobCategory::file: return "file";
    }
    return "";
}

template <>
std::optional<JobCategory> fromRawValue<JobCategory>(std::string_view raw) {
    if (raw == "video") return JobCategory::video;
    if (raw == "file") return JobCategory::file;
    return std::nullopt;
}

}  // namespace tavro
