#pragma once
// What kind of source a link is, and the coarse category a job falls into.

#include <optional>
#include <string_view>

#include "core/util/raw_value.h"

namespace tavro {

enum class MediaKind { progressive, hls, dash, smooth, hds, page, file };

enum class JobCategory { video, file };

// Smooth, HDS and page sources are resolved by the external page extractor
// rather than fetched directly.
bool usesPageExtractor(MediaKind kind);

// `file` for plain files, `video` for every media kind.
JobCategory category(MediaKind kind);

std::string_view rawValue(MediaKind kind);
template <>
std::optional<MediaKind> fromRawValue<MediaKind>(std::string_view raw);

std::string_view rawValue(JobCategory category);
template <>
std::optional<JobCategory> fromRawValue<JobCategory>(std::string_view raw);

}  // namespace tavro
