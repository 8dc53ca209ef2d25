#pragma once
// A job's bandwidth level. What each level means in bytes per second is the
// job queue's and the application's business.

#include <optional>
#include <string_view>

#include "core/util/raw_value.h"

namespace tavro {

// `useDefault` travels as "default" (a keyword in the languages the record was
// first written in); the other cases travel as their names.
enum class SpeedPreset { useDefault, unlimited, low, medium, high };

std::string_view rawValue(SpeedPreset preset);
template <>
std::optional<SpeedPreset> fromRawValue<SpeedPreset>(std::string_view raw);

}  // namespace tavro
