/*
 * Translates speed levels to text and back, with the reverse lookup built on the forward one so
 * that the spellings cannot drift apart.
 */
#include "core/model/speed_preset.h"

namespace tavro {

std::string_view rawValue(SpeedPreset preset) {
    switch (preset) {
        case SpeedPreset::useDefault: return "default";
        case SpeedPreset::unlimited: return "unlimited";
        case SpeedPreset::low: return "low";
        case SpeedPreset::medium: return "medium";
        case SpeedPreset::high: return "high";
    }
    // Only a value outside the enumeration gets here; fromRawValue finds no level for the empty
    // text.
    return "";
}

template <>
std::optional<SpeedPreset> fromRawValue<SpeedPreset>(std::string_view raw) {
    for (SpeedPreset preset : {SpeedPreset::useDefault, SpeedPreset::unlimited, SpeedPreset::low,
                               SpeedPreset::medium, SpeedPreset::high}) {
        if (rawValue(preset) == raw) return preset;
    }
    return std::nullopt;
}

}  // namespace tavro
