#pragma once
// How far a saved file is trusted, from most to least tentative: a check is
// running, a media file passed its duration check, a plain file was saved
// with a size, nothing conclusive is known, or the file failed.

#include <optional>
#include <string_view>

#include "core/util/raw_value.h"

namespace tavro {

enum class FileConfidence { checking, verified, saved, unverified, invalid };

// The short name every view shows for the level ("Verified", "Needs attention").
std::string_view confidenceTitle(FileConfidence confidence);
// The sentence that tells the user what the level means and what to do.
std::string_view confidenceGuidance(FileConfidence confidence);

std::string_view rawValue(FileConfidence confidence);
template <>
std::optional<FileConfidence> fromRawValue<FileConfidence>(std::string_view raw);

}  // namespace tavro
